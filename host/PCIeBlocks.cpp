#include "host/PCIeBlocks.h"

#include <array>
#include <bit>
#include <cstdio>

#include "core/SimException.h"

namespace vadarovozu {
namespace {

constexpr size_t kFifoNameBufferSize = 256;

/// A word as it lies in a FIFO. Narrow streams use only the first half.
using WordImage = std::array<uint64_t, 2>;
static_assert(std::endian::native == std::endian::little);

std::string fifoName(const std::string& name, int id, int stream, bool toHost) {
    std::array<char, kFifoNameBufferSize> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), VEL_SHARED_FIFO_NAME_FORMAT, name.c_str(), id,
                                     stream, toHost ? "to" : "from");
    if (length < 0 || static_cast<size_t>(length) >= buffer.size()) {
        VELSIM_THROW("Failed to format name of shared FIFO");
    }
    return buffer.data();
}

}  // namespace

void PCIeBlockSync::createFIFO(const std::string& name, int id, int stream, bool toHost) {
    if (m_fifo) VELSIM_THROW("Shared FIFO already exists.");
    m_fifo = std::make_unique<SharedFIFO>(fifoName(name, id, stream, toHost), kFifoCapacity);
}

void PCIeBlockSync::abortForFailure() noexcept {
    if (m_fifo) m_fifo->abortQuietly();
}

bool PCIeBlockSync::readWord(Data& word) {
    WordImage image{};
    if (!fifo().tryRead(image.data(), m_wordBytes)) return false;
    word.set_bits(0, 64, image[0]);
    word.set_bits(64, 64, image[1]);
    return true;
}

void PCIeBlockSync::writeWord(const Data& word) {
    const WordImage image = {word.get_bits(0, 64), word.get_bits(64, 64)};
    fifo().writeAtOnce(image.data(), m_wordBytes);
}

SharedFIFO& PCIeBlockSync::fifo() const {
    if (!m_fifo) VELSIM_THROW("PCIe block '%1%' has no shared FIFO: the design lists it as no stream.", getName());
    return *m_fifo;
}

PCIePushSourceSync::PCIePushSourceSync(const std::string& name, unsigned wordBits)
    : ManagerBlockSync(name), PCIeBlockSync(wordBits), m_output(registerPushOutput(name)), m_word(wordBits) {}

bool PCIePushSourceSync::runCycle() {
    if (!fifoHoldsWord() || isPushOutputStalled(m_output) || !readWord(m_word)) return false;
    pushOutput(m_output, m_word);
    return true;
}

PCIePullSourceSyncVel3::PCIePullSourceSyncVel3(const std::string& name)
    : ManagerBlockSync(name), PCIeBlockSync(kWideWord) {
    registerPullOutput(name);
}

bool PCIePullSourceSyncVel3::runCycle() {
    if (m_holding || !fifoHoldsWord()) return false;
    m_holding = readWord(m_word);
    return m_holding;
}

void PCIePullSourceSyncVel3::abort() {
    // The held word belongs to the old stream, and must not become the first of the next.
    m_holding = false;
    PCIeBlockSync::abort();
}

PCIePushSinkSync::PCIePushSinkSync(const std::string& name, unsigned wordBits)
    : ManagerBlockSync(name), PCIeBlockSync(wordBits) {
    registerPushInput(name);
}

}  // namespace vadarovozu
