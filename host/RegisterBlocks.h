#pragma once

#include <cstdint>
#include <string>

#include "core/ManagerSync.h"

// The registers that every design shows to the host beside those of its kernels.

namespace vadarovozu {

/// A block that only holds values for the host. They last through a reset, and the design does not act on them.
class RegisterBlock : public ManagerBlockSync {
public:
    explicit RegisterBlock(const std::string& name) : ManagerBlockSync(name) { declareIdleInEveryCycle(); }

    void reset() override {}
    bool runCycle() final { return false; }
};

/// Describes the design in the host's bytes 1 to 13. Each value is cut to the width of its register.
///
/// | byte    | holds                                                                      |
/// |---------|----------------------------------------------------------------------------|
/// | 1, 2    | the chain length, high byte first                                          |
/// | 3, 4    | the revision, low byte first                                               |
/// | 4       | also the application id: a read gives the OR of both, a write changes both |
/// | 5       | the flags                                                                  |
/// | 6, 7    | the clock's divider and its multiplier                                     |
/// | 8, 9    | the number of output streams and that of input streams                     |
/// | 10 - 13 | the checksum, low byte first                                               |
class CapRegs : public RegisterBlock {
public:
    CapRegs(const std::string& name, int checksum, int numInputStreams, int numOutputStreams, int clkMult, int clkDiv,
            int flags, int applicationId, int revision, int chainLength);
};

/// The block "ifpga", with the 8-bit register "ifpga_ctrl" for the design to place.
class IFPGARegs : public RegisterBlock {
public:
    IFPGARegs();
};

/// The block "SignalForwardingAdapter", with the 32-bit register "SFA_FORWARD_EN" for the design to place.
class SFARegs : public RegisterBlock {
public:
    SFARegs();
};

/// Shows the digest of a design in the memory "CHECKSUM", eight hexadecimal digits to a word.
class ChecksumMem : public RegisterBlock {
public:
    static constexpr uint32_t kAddress = 0x3C0000;
    static constexpr unsigned kDepth = 512;

    /// The first group of eight characters that does not begin with a number ends the digest, and the remaining words
    /// are 0. A digest too long for the memory throws.
    ChecksumMem(const std::string& name, const std::string& digest);
};

}  // namespace vadarovozu
