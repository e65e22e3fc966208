/*
 * Decodes the fields of a command word and renders them as text, and works out the padding that
 * fills a producer's narrower fields up to the layout. One table of fields serves both the format
 * description and the text, so the two agree.
 */
#include "memory/MemoryControllerCommand.h"

#include <bit>

#include "core/Assertion.h"
#include "core/Message.h"
#include "core/Notice.h"

namespace vadarovozu {
namespace {

const std::vector<PortDescription>& fieldsShown() {
    static const std::vector<PortDescription> fields = {
        {"address", MemoryControllerCommand::kAddress.offset, MemoryControllerCommand::kAddress.width},
        {"size", MemoryControllerCommand::kBursts.offset, MemoryControllerCommand::kBursts.width},
        {"inc", MemoryControllerCommand::kIncrementAndMode.offset, MemoryControllerCommand::kIncrementAndMode.width},
        {"stream", MemoryControllerCommand::kStreamSelect.offset, MemoryControllerCommand::kStreamSelect.width},
        {"tag", MemoryControllerCommand::kTag.offset, MemoryControllerCommand::kTag.width},
    };
    return fields;
}

}  // namespace

// The address is padded to the 32 bits of `kFlags`, not to the 27 of `kAddress`: a width of 27
// gives a pad of 5. The subtractions are unsigned, so a width beyond its field would wrap to a
// huge pad.
MemoryControllerCommand::MemoryControllerCommand(uint32_t sizeWidth, uint32_t addressWidth, uint32_t incWidth)
    : m_sizeWidth(sizeWidth),
      m_sizePad(kBursts.width - sizeWidth),
      m_addressWidth(addressWidth),
      m_addressPad(kFlags.width - addressWidth),
      m_incWidth(incWidth) {}

std::pair<uint32_t, uint32_t> MemoryControllerCommand::getStreamSelectSizeAndPad(uint8_t numberOfStreams) const {
    const uint32_t number_of_streams = numberOfStreams;
    // The two parts add up to the 15 select bits: 4 streams give {4, 11}.
    VELSIM_ASSERT(0 < number_of_streams && number_of_streams <= 15);
    return {number_of_streams, kMaxStreams - number_of_streams};
}

uint64_t MemoryControllerCommand::getIncrement(const Data& cmd) {
    const uint64_t amount = kIncrementAmount.of(cmd);
    // An increment byte of 0x83 has the block bit set and an amount of 3, which makes 3 * 512 =
    // 1536; 0x03 makes 3.
    return kIncrementInBlocks.of(cmd) != 0 ? amount * kIncrementBlock : amount;
}

uint32_t MemoryControllerCommand::getStreamSelect(const Data& cmd) {
    const uint32_t onehot = getStreamSelectOneHotValue(cmd);
    // For zero, `countr_zero` would return 32, which is no stream. Otherwise higher set bits are
    // ignored: 0b0110 selects stream 1.
    VELSIM_ASSERT(onehot != 0);
    return static_cast<uint32_t>(std::countr_zero(onehot));
}

std::vector<PortDescription> MemoryControllerCommand::getOutputStreamFormatDescription(int) {
    return fieldsShown();
}

std::string MemoryControllerCommand::describe(const Data& cmd) {
    std::string text;
    // "inc" shows the raw byte with its block bit, not the result of `getIncrement`.
    for (const PortDescription& field : fieldsShown()) {
        text += formatMessage("%1%(%2%,%3%): %4% ", field.name, field.offset, field.width,
                              cmd.get_bits(field.offset, field.width));
    }
    return text;
}

void MemoryControllerCommand::print(const Data& cmd) {
    writeToStandardOutput(describe(cmd));
}

}  // namespace vadarovozu
