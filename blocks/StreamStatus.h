#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/MappedElements.h"
#include "core/PullSync.h"
#include "core/PushSync.h"

namespace vadarovozu {

/// Watches one stream between two blocks and tells the host how it went, in registers of fixed names.
///
/// The monitor is transparent: words, stalls, empty and done pass straight through it in the same phase, so putting it
/// into a stream changes neither timing nor data. It reaches its neighbours through its input "input" and its output
/// "output", and throws when it needs one that is not connected.
///
/// Its registers, brought up to date before every host read:
/// - "StreamStatus_OUT_working_cycles" (48 bits): the words passed since the last reset;
/// - "StreamStatus_OUT_active_cycles" (48 bits): the cycle of the last word, counting the first after a reset as 1;
/// - "StreamStatus_OUT_waiting_cycles" (48 bits): the cycles up to that word in which the stream had to wait;
/// - "StreamStatus_OUT_flags" (8 bits): until the next reset, bit 0 is set once a word has passed after a run of
///   `threshold` waiting cycles and bit 1 once a word has passed after the stream was done; bit 4 is set on a push
///   stream; bits 5 and 6 are the waiting and the done sample of this cycle;
/// - "StreamStatus_OUT_checksum<i>" (32 bits each): running sums over the words' 32-bit slices.
///
/// Waiting and done are sampled in each cycle and used in the next, so both show one cycle late.
class StreamStatusSync : public virtual ManagerBlockSync {
public:
    static constexpr unsigned kChecksumBits = 32;

    /// `enable_checksum` is the number of checksum bits, a multiple of 32; that it is not is a mistake in the design.
    StreamStatusSync(const std::string& name, uint32_t threshold, uint32_t enable_checksum);

    void beforeReadMappedRegister() const override;
    bool runCycle() override;
    void reset() override;

    /// Sets or clears one bit of the flags register, until the next refresh.
    void setFlag(unsigned int bit, unsigned int value);
    /// Whether the stream waits in this cycle, and has done so for at least `threshold` cycles.
    bool isReallyWaiting() const { return m_waitingNow && m_consecutiveWaiting >= m_threshold; }

protected:
    /// Takes the samples of this cycle, then calls `updateCounters`.
    virtual void updateState() = 0;

    /// `transferNow` tells whether a word passed in this cycle; the samples are those of the cycle before. `isPush`
    /// gives bit 4 of the flags.
    void updateCounters(bool isPush, bool transferNow, bool waitingNow, bool doneNow);

    /// Keeps the word for the checksums, if there are any.
    void capture(const Data& word) {
        if (!m_checksums.empty()) m_captured = word;
    }

    uint32_t m_flags = 0;  ///< Rebuilt in every cycle.

private:
    void addToChecksums();

    const MappedRegisterPtr m_workingRegister;
    const MappedRegisterPtr m_waitingRegister;
    const MappedRegisterPtr m_activeRegister;
    const MappedRegisterPtr m_flagsRegister;
    std::vector<MappedRegisterPtr> m_checksumRegisters;

    uint64_t m_cycle = 0;
    uint64_t m_waitingCycles = 0;
    const uint32_t m_threshold;
    uint32_t m_consecutiveWaiting = 0;  ///< Stops rising at the threshold.
    bool m_doneSeen = false;
    bool m_slow = false;
    bool m_afterDone = false;
    uint64_t m_lastActiveCycle = 0;
    uint64_t m_waitingAtLastTransfer = 0;
    uint64_t m_transfers = 0;
    std::vector<uint64_t> m_checksums;
    bool m_waitingNow = false;
    Data m_captured;  ///< The word of this cycle's transfer.
};

/// Watches a push stream. It waits while the downstream stalls.
class PushStreamStatusSync : public StreamStatusSync, public PushSinkSync, public PushSourceSync {
public:
    PushStreamStatusSync(const std::string& name, uint32_t threshold, uint32_t enable_checksum);

    void reset() override;

    bool isPushInputStalled(t_port_number) const override {
        return downstream().sink.isPushInputStalled(downstream().sinkPort);
    }
    void pushInput(t_port_number, const Data& word) override;
    /// Not while the upstream's last word is still on its way here.
    bool isPushOutputDone(t_port_number) const override { return isPushInputDone(m_input); }

protected:
    void updateState() override;

private:
    PushConnection& downstream() const { return getPushOutputConnection(m_output); }

    const t_port_number m_input;
    const t_port_number m_output;
    bool m_transferSeen = false;
    bool m_doneSample = false;
    bool m_waitingSample = false;
};

/// Watches a pull stream. It waits while the upstream is empty.
class PullStreamStatusSync : public StreamStatusSync, public PullSinkSync, public PullSourceSync {
public:
    PullStreamStatusSync(const std::string& name, uint32_t threshold, uint32_t enable_checksum);

    void reset() override;

    const Data& peekOutput(t_port_number) const override { return upstream().source.peekOutput(upstream().sourcePort); }
    bool isPullOutputEmpty(t_port_number) const override {
        return upstream().source.isPullOutputEmpty(upstream().sourcePort);
    }
    bool isPullOutputDone(t_port_number) const override {
        return upstream().source.isPullOutputDone(upstream().sourcePort);
    }
    void pullOutput(t_port_number) override;

protected:
    void updateState() override;

private:
    PullConnection& upstream() const { return getPullInputConnection(m_input); }

    const t_port_number m_input;
    bool m_transferSeen = false;
    bool m_doneSample = false;
    bool m_waitingSample = false;
};

}  // namespace vadarovozu
