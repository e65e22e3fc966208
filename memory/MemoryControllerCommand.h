#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/BitField.h"
#include "core/DynamicVarUInt.h"

namespace vadarovozu {

/// One field of a command word as the controller's notices show it.
struct PortDescription {
    std::string name;
    int32_t offset;
    int32_t width;
};

/// The 64-bit word that asks the memory controller for something.
///
/// A word with a burst count of 1 to 255 is a data command: it moves that many bursts between a stream's data FIFO and
/// the DRAM, starting at the address and stepping by the increment. A count of 0 makes it a flag command, which works
/// on the controller's 32-bit flag register with the low 32 bits as its mask. The lowest set bit of the select field
/// names the stream of the group that receives the word; a word that selects nothing is dropped by the group.
///
/// The decoders are static and read only the low 64 bits. An object of the class holds how many bits of the fields
/// a producer of this configuration fills; the memory configuration makes one.
class MemoryControllerCommand {
public:
    static constexpr BitField kAddress{.offset = 0, .width = 27};
    static constexpr BitField kFlags{.offset = 0, .width = 32};  ///< A flag command's mask; the address below it.
    static constexpr BitField kBursts{.offset = 32, .width = 8};
    static constexpr BitField kIncrementAndMode{.offset = 40, .width = 8};
    static constexpr BitField kIncrementAmount{.offset = 40, .width = 7};
    static constexpr BitField kIncrementInBlocks{.offset = 47, .width = 1};  ///< The amount counts blocks of 512.
    static constexpr BitField kOperation{.offset = 40, .width = 3};
    static constexpr BitField kStreamSelect{.offset = 48, .width = 15};
    static constexpr BitField kTag{.offset = 63, .width = 1};

    static constexpr uint32_t kIncrementBlock = 512;
    static constexpr uint32_t kMaxStreams = 15;

    /// What a flag command does with the register. Codes 4 and 5 hold their stream back until the register allows
    /// them, and then change nothing.
    enum FlagOperation : uint32_t {
        NoOperation = 0,
        ClearFlags = 1,
        SetFlags = 2,
        UNDEF1 = 3,
        BlockUntilFlagsSet = 4,
        BlockUntilFlagsCleared = 5,
        UNDEF2 = 6,
        UNDEF3 = 7,
    };

    /// No checks: the configuration passes widths that fit the layout.
    MemoryControllerCommand(uint32_t sizeWidth, uint32_t addressWidth, uint32_t incWidth);

    static constexpr uint32_t getCommandWidth() { return 64; }

    uint32_t getSizeWidth() const { return m_sizeWidth; }
    uint32_t getSizePad() const { return m_sizePad; }
    uint32_t getAddressWidth() const { return m_addressWidth; }
    uint32_t getAddressPad() const { return m_addressPad; }
    uint32_t getIncWidth() const { return m_incWidth; }
    uint32_t getTagSize() const { return 1; }

    /// The select bits that `numberOfStreams` streams use, and the zeros above them. A count outside 1 to 15 is a
    /// mistake of the design, and aborts.
    std::pair<uint32_t, uint32_t> getStreamSelectSizeAndPad(uint8_t numberOfStreams) const;

    // Decoders.

    static uint32_t getAddress(const Data& cmd) { return static_cast<uint32_t>(kAddress.of(cmd)); }
    static uint32_t getFlags(const Data& cmd) { return static_cast<uint32_t>(kFlags.of(cmd)); }
    static uint32_t getNumberOfBursts(const Data& cmd) { return static_cast<uint32_t>(kBursts.of(cmd)); }
    static bool isCmdMode(const Data& cmd) { return getNumberOfBursts(cmd) == 0; }
    static uint32_t getIncrementAndMode(const Data& cmd) { return static_cast<uint32_t>(kIncrementAndMode.of(cmd)); }
    /// In bursts.
    static uint64_t getIncrement(const Data& cmd);
    static uint32_t getCmd(const Data& cmd) { return static_cast<uint32_t>(kOperation.of(cmd)); }
    static uint32_t getStreamSelectOneHotValue(const Data& cmd) { return static_cast<uint32_t>(kStreamSelect.of(cmd)); }
    /// The lowest selected stream. A word that selects none is a mistake of the caller, and aborts.
    static uint32_t getStreamSelect(const Data& cmd);
    static uint32_t getTag(const Data& cmd) { return static_cast<uint32_t>(kTag.of(cmd)); }

    /// Puts a word together; each part is cut to its field. `low` fills bits 0 to 31: a data command's address, or a
    /// flag command's mask.
    static constexpr uint64_t encode(bool tag, uint64_t streamSelect, uint64_t incrementAndMode, uint64_t bursts,
                                     uint64_t low) {
        return kTag.holding(tag ? 1 : 0) | kStreamSelect.holding(streamSelect) |
               kIncrementAndMode.holding(incrementAndMode) | kBursts.holding(bursts) | kFlags.holding(low);
    }
    static Data compose(bool tag, uint64_t streamSelect, uint64_t incrementAndMode, uint64_t bursts, uint64_t low) {
        return Data(getCommandWidth(), encode(tag, streamSelect, incrementAndMode, bursts, low));
    }

    /// The fields that `print` shows, whatever the stream.
    static std::vector<PortDescription> getOutputStreamFormatDescription(int stream);
    /// The fields as "name(offset,width): value " on standard output, without a line feed.
    static void print(const Data& cmd);
    /// The text that `print` writes.
    static std::string describe(const Data& cmd);

private:
    uint32_t m_sizeWidth;
    uint32_t m_sizePad;
    uint32_t m_addressWidth;
    uint32_t m_addressPad;
    uint32_t m_incWidth;
};

}  // namespace vadarovozu
