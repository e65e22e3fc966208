#include "host/RegisterBlocks.h"

#include <locale>
#include <optional>
#include <sstream>

namespace vadarovozu {
namespace {

constexpr unsigned kChecksumWordBits = 32;
constexpr size_t kDigitsPerWord = kChecksumWordBits / 4;

int withLowBytesSwapped(int value) {
    return (value & 0xFF) << 8 | (value >> 8 & 0xFF);
}

std::optional<uint32_t> leadingHexNumber(const std::string& text) {
    std::istringstream digits(text);
    digits.imbue(std::locale::classic());
    uint32_t number = 0;
    if (digits >> std::hex >> number) return number;
    return std::nullopt;
}

}  // namespace

CapRegs::CapRegs(const std::string& name, int checksum, int numInputStreams, int numOutputStreams, int clkMult,
                 int clkDiv, int flags, int applicationId, int revision, int chainLength)
    : RegisterBlock(name) {
    const struct {
        const char* name;
        uint32_t address;
        unsigned width;
        int value;
    } layout[] = {
        {"CHAIN_LENGTH", 1, 16, withLowBytesSwapped(chainLength)},
        {"REVISION", 3, 16, revision},
        {"APPLICATION_ID", 4, 8, applicationId},
        {"FLAGS", 5, 8, flags},
        {"CLK_DIV", 6, 8, clkDiv},
        {"CLK_MULT", 7, 8, clkMult},
        {"NUM_OUTPUT_STREAMS", 8, 8, numOutputStreams},
        {"NUM_INPUT_STREAMS", 9, 8, numInputStreams},
        {"CHECKSUM_REG", 10, 32, checksum},
    };
    for (const auto& entry : layout) {
        const Data initial(entry.width, static_cast<uint64_t>(entry.value));
        registerMappedRegister(entry.name, initial)->assignAddress(entry.address);
    }
}

IFPGARegs::IFPGARegs() : RegisterBlock("ifpga") {
    registerMappedRegister("ifpga_ctrl", Data(8));
}

SFARegs::SFARegs() : RegisterBlock("SignalForwardingAdapter") {
    registerMappedRegister("SFA_FORWARD_EN", Data(32));
}

ChecksumMem::ChecksumMem(const std::string& name, const std::string& digest) : RegisterBlock(name) {
    const MappedMemoryPtr memory = registerMappedMemory("CHECKSUM", kChecksumWordBits, kDepth);
    memory->assignAddress(kAddress);
    for (unsigned index = 0; index * kDigitsPerWord < digest.size(); ++index) {
        const std::optional<uint32_t> word = leadingHexNumber(digest.substr(index * kDigitsPerWord, kDigitsPerWord));
        if (!word) break;
        memory->setData(index, Data(kChecksumWordBits, uint64_t{*word}));
    }
}

}  // namespace vadarovozu
