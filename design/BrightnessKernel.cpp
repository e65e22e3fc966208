/*
 * Counts computing cycles with two counters that tick together: one feeds the count register, the
 * other is compared with the limit. A match starts the flush one cycle later, and the register
 * stops changing during that flush. The limit is a cached copy, reloaded at a reset or when the
 * mapped elements change.
 */
#include "design/BrightnessKernel.h"

#include <utility>

#include "core/Notice.h"

namespace vadarovozu {
namespace {

constexpr const char* kCountRegister = "current_run_cycle_count";
constexpr const char* kLimitRegister = "run_cycle_count";

constexpr long kFullLevel = 1;
constexpr long kPipelineDepth = 2;
constexpr long kFillOffset = 0;
constexpr int kFlushStartLevel = 4;
constexpr int kNoProgressNotices = 0;
constexpr const char* kNoPrimaryInput = "";
constexpr int kStopAfterFlush = 1;

}  // namespace

BrightnessKernel::BrightnessKernel(const std::string& name)
    : ManagerBlockSync(name),
      KernelManagerBlockSync(name, kFullLevel, kPipelineDepth, kFillOffset, kNoProgressNotices, kNoPrimaryInput,
                             kStopAfterFlush),
      m_countRegister(setupMappedRegister(kCountRegister, Count::kWidth)) {
    setupMappedRegister(kLimitRegister, Count::kWidth);
}

int BrightnessKernel::getFlushLevelStart() {
    return kFlushStartLevel;
}

// m_wasAtLimit keeps its old value, which execute0 ignores until the fill level exceeds 0.
void BrightnessKernel::resetComputationAfterFlush() {
    m_shownCounter = Counter();
    m_comparedCounter = Counter();
    updateState();
}

void BrightnessKernel::updateState() {
    m_limit = getMappedRegValue<Count>(kLimitRegister);
}

inline BrightnessKernel::Count BrightnessKernel::Counter::tick() {
    constexpr Register kStep(1);
    constexpr Register kWrapAt(1L << Count::kWidth);

    const auto output = cast_fixed2fixed<Count>(m_count);
    const auto next = add_fixed<Register>(m_count, kStep);
    // After the count 2^48 - 1, next is 2^48, which fits only because Register has one bit more
    // than Count, and the counter restarts at 0.
    m_count = gte_fixed(next, kWrapAt).getValueAsBool() ? Register() : next;
    return output;
}

// Inline, since it is the whole of each computing cycle.
inline void BrightnessKernel::execute0() {
    // Until the pipeline has filled, its last stage holds what an earlier run left there.
    const bool filled = getFillLevel() > 0;
    const bool drained = isFlushing() && getFlushLevel() >= 1;

    const Count count = m_shownCounter.tick();
    if (filled && !drained) {
        count.getBitString().copyTo(m_countWord);
        m_countRegister->setData(m_countWord);
    }

    // The exchange delays the result by a cycle: with limit 5, the sixth cycle after a reset finds
    // the match, and the seventh acts on it.
    const HWBool wasAtLimit = std::exchange(m_wasAtLimit, eq_fixed(m_comparedCounter.tick(), m_limit));
    if (filled && wasAtLimit.getValueAsBool()) startFlushing();
}

void BrightnessKernel::runComputationCycle() {
    if (m_mappedElementsChanged) {
        m_mappedElementsChanged = false;
        updateState();
        printNotice("BrightnessKernel: Mapped Elements Changed: Reloaded\n");
    }
    preExecute();
    execute0();
}

}  // namespace vadarovozu
