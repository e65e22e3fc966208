/*
 * Gathers the statistics of a stream in plain members and copies them to the mapped registers only
 * on a reset or before a host read. `pushInput` or `pullOutput` marks a transfer, keeps its word
 * for the checksums and hands the call on to the neighbour. The next `runCycle` advances the cycle
 * number and calls `updateState`, which stores fresh waiting and done samples and passes the
 * previous ones, with the transfer mark, to `updateCounters`.
 */
#include "blocks/StreamStatus.h"

#include <algorithm>
#include <utility>

#include "core/Assertion.h"
#include "core/BitField.h"

namespace vadarovozu {
namespace {

constexpr unsigned kCounterBits = 48;
constexpr unsigned kFlagsBits = 8;
constexpr uint64_t kChecksumMask = 0xFFFFFFFF;

constexpr BitField kSlowFlag{.offset = 0, .width = 1};
constexpr BitField kAfterDoneFlag{.offset = 1, .width = 1};
constexpr BitField kPushFlag{.offset = 4, .width = 1};
constexpr BitField kWaitingFlag{.offset = 5, .width = 1};
constexpr BitField kDoneFlag{.offset = 6, .width = 1};

void show(const MappedRegisterPtr& target, uint64_t value) {
    target->setData(Data(target->getData().size(), value));
}

}  // namespace

StreamStatusSync::StreamStatusSync(const std::string& name, uint32_t threshold, uint32_t enable_checksum)
    : ManagerBlockSync(name),
      m_workingRegister(registerMappedRegister("StreamStatus_OUT_working_cycles", Data(kCounterBits, 0UL))),
      m_waitingRegister(registerMappedRegister("StreamStatus_OUT_waiting_cycles", Data(kCounterBits, 0UL))),
      m_activeRegister(registerMappedRegister("StreamStatus_OUT_active_cycles", Data(kCounterBits, 0UL))),
      m_flagsRegister(registerMappedRegister("StreamStatus_OUT_flags", Data(kFlagsBits, 0UL))),
      m_threshold(threshold) {
    // 64 bits give two checksums; 40 would be rounded down to one by the division below.
    VELSIM_ASSERT(enable_checksum % (32) == 0);
    m_checksums.resize(enable_checksum / kChecksumBits);
    for (size_t i = 0; i < m_checksums.size(); ++i) {
        m_checksumRegisters.push_back(
            registerMappedRegister("StreamStatus_OUT_checksum" + std::to_string(i), Data(kChecksumBits, 0UL)));
    }
}

void StreamStatusSync::setFlag(unsigned int bit, unsigned int value) {
    Data flags = m_flagsRegister->getData();
    flags.set_bit(static_cast<int>(bit), value != 0);
    m_flagsRegister->setData(flags);
}

bool StreamStatusSync::runCycle() {
    // Comes before the update, so that a word in the first cycle is recorded as cycle 1, not 0.
    ++m_cycle;
    updateState();
    return false;
}

void StreamStatusSync::updateCounters(bool isPush, bool transferNow, bool waitingNow, bool doneNow) {
    m_waitingNow = waitingNow;
    if (waitingNow) {
        ++m_waitingCycles;
        // Stopping at the threshold keeps a long wait from wrapping round to 0. With a threshold
        // of 3 the count goes 1, 2, 3, 3, and `isReallyWaiting` holds from the third waiting cycle
        // on.
        if (m_consecutiveWaiting < m_threshold) ++m_consecutiveWaiting;
    } else {
        m_consecutiveWaiting = 0;
    }
    m_doneSeen = m_doneSeen || doneNow;
    // `doneNow` stems from the cycle before, so a word that passes in this very update already
    // counts as late.
    m_afterDone = m_afterDone || (m_doneSeen && transferNow);
    // Relies on the waiting state set above. One cycle without waiting restarts the run, so short
    // waits do not add up to a slow stream.
    m_slow = m_slow || (transferNow && isReallyWaiting());
    m_flags = static_cast<uint32_t>(kPushFlag.holding(isPush) | kDoneFlag.holding(doneNow) |
                                    kWaitingFlag.holding(waitingNow) | kSlowFlag.holding(m_slow) |
                                    kAfterDoneFlag.holding(m_afterDone));
    if (!transferNow) return;
    m_lastActiveCycle = m_cycle;
    // Waits after the last word stay out of the register until another passes: 5 waits, a word and
    // 3 more waits show 5, and the next word makes it 8.
    m_waitingAtLastTransfer = m_waitingCycles;
    // Must precede the increment, since the checksum uses `m_transfers` as the index of this word,
    // counted from 0.
    addToChecksums();
    ++m_transfers;
}

void StreamStatusSync::addToChecksums() {
    for (size_t i = 0; i < m_checksums.size(); ++i) {
        const uint64_t slice = m_captured.get_bits(static_cast<int>(i * kChecksumBits), kChecksumBits);
        // Mixing in the word's index makes the sum depend on the order. In slice 0, the words 1
        // and 2 add (1 ^ 0) + (2 ^ 1) = 4, but 2 and 1 add (2 ^ 0) + (1 ^ 1) = 2. The sum runs in
        // 64 bits and is cut to 32 when shown.
        m_checksums[i] += slice ^ ((i + m_transfers) & kChecksumMask);
    }
}

void StreamStatusSync::beforeReadMappedRegister() const {
    show(m_flagsRegister, m_flags);
    show(m_activeRegister, m_lastActiveCycle);
    show(m_waitingRegister, m_waitingAtLastTransfer);
    show(m_workingRegister, m_transfers);
    for (size_t i = 0; i < m_checksums.size(); ++i) show(m_checksumRegisters[i], m_checksums[i] & kChecksumMask);
}

void StreamStatusSync::reset() {
    m_transfers = m_waitingAtLastTransfer = m_lastActiveCycle = 0;
    m_flags = 0;
    m_doneSeen = m_slow = m_afterDone = false;
    m_consecutiveWaiting = 0;
    m_cycle = m_waitingCycles = 0;
    std::fill(m_checksums.begin(), m_checksums.end(), 0);
    // Shows the zeros at once, rather than at the next host read.
    beforeReadMappedRegister();
}

// Push

PushStreamStatusSync::PushStreamStatusSync(const std::string& name, uint32_t threshold, uint32_t enable_checksum)
    : ManagerBlockSync(name),
      StreamStatusSync(name, threshold, enable_checksum),
      m_input(registerPushInput("input")),
      m_output(registerPushOutput("output")) {
    setFlag(kPushFlag.offset, 1);
}

void PushStreamStatusSync::reset() {
    StreamStatusSync::reset();
    m_transferSeen = m_doneSample = m_waitingSample = false;
    // Must follow the base reset, which clears `m_flags`.
    m_flags = kPushFlag.holding(1);
}

void PushStreamStatusSync::pushInput(t_port_number, const Data& word) {
    m_transferSeen = true;
    capture(word);
    downstream().sink.pushInput(downstream().sinkPort, word);
}

void PushStreamStatusSync::updateState() {
    // `exchange` stores the new sample and returns the old one, which gives the delay of one
    // cycle.
    const bool waitingNow = std::exchange(m_waitingSample, isPushInputStalled(0));
    const bool doneNow = std::exchange(m_doneSample, isPushOutputDone(0));
    updateCounters(true, std::exchange(m_transferSeen, false), waitingNow, doneNow);
}

// Pull

PullStreamStatusSync::PullStreamStatusSync(const std::string& name, uint32_t threshold, uint32_t enable_checksum)
    : ManagerBlockSync(name), StreamStatusSync(name, threshold, enable_checksum), m_input(registerPullInput("input")) {
    registerPullOutput("output");
}

void PullStreamStatusSync::reset() {
    StreamStatusSync::reset();
    m_transferSeen = m_doneSample = m_waitingSample = false;
}

void PullStreamStatusSync::pullOutput(t_port_number) {
    m_transferSeen = true;
    // Has to come before the pull: a source such as `FilePullSource` replaces the peeked word when
    // it is pulled.
    capture(peekOutput(0));
    upstream().source.pullOutput(upstream().sourcePort);
}

void PullStreamStatusSync::updateState() {
    // A source that is empty for good keeps this true, so waits are still counted after the end,
    // but they reach the register only if another word passes.
    const bool waitingNow = std::exchange(m_waitingSample, isPullOutputEmpty(0));
    const bool doneNow = std::exchange(m_doneSample, isPullOutputDone(0));
    updateCounters(false, std::exchange(m_transferSeen, false), waitingNow, doneNow);
}

}  // namespace vadarovozu
