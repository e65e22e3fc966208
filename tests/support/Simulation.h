#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DesignLibrary.h"

// The host's side of a simulation, for tests that go through the C interface:
//
//     Simulation simulation("loopback_design");
//     simulation.fromHost(0).writeWords({1, 2});
//     EXPECT_THAT(simulation.toHost(0).readWords(2), ElementsAre(1, 2));
//
// Whatever fails or meets its deadline throws, which ends the test with the reason. To see a code instead, call the
// library: `simulation.library.vel_tsi_reset(simulation.handle())`.

namespace vadarovozu::test {

/// A name that no other simulation on this machine has.
std::string uniqueSimulationName();

std::string streamFifoName(const std::string& simulation, int id, int stream, bool toHost);

/// The host's end of one stream. A FIFO holds 4096 bytes, so a longer exchange needs a thread for each direction.
class HostStream {
public:
    HostStream(const DesignLibrary& library, std::string fifoName);
    HostStream(const HostStream&) = delete;
    HostStream& operator=(const HostStream&) = delete;
    ~HostStream();

    void write(const std::string& bytes) const;
    std::string read(size_t count) const;

    /// A 128-bit word is two of these, the low half first.
    void writeWords(const std::vector<uint64_t>& words) const;
    std::vector<uint64_t> readWords(size_t count) const;

    size_t bytesHeld() const;
    shared_fifo_region_s* region() const { return m_region; }

private:
    void check(int error) const;
    template <class Query, class Move>
    void transfer(size_t count, Query available, Move move) const;

    const DesignLibrary m_library;
    const std::string m_name;
    shared_fifo_region_s* m_region = nullptr;
};

/// One handle on a design's library. It runs from construction on.
class Simulation {
public:
    static constexpr int kId = 7;

    /// `target` is that of `DesignLibrary`.
    explicit Simulation(const std::string& target, std::string simulationName = uniqueSimulationName());
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;
    /// A handle in error cannot be destroyed, and is left to the end of the process.
    ~Simulation();

    vel_tsi_handle* handle() const { return m_handle; }

    /// Throws, with the handle's error text, unless `code` is `VEL_TSI_OK`.
    void check(int code) const;

    void reset() const { check(library.vel_tsi_reset(m_handle)); }
    void abortStreams() const { check(library.vel_tsi_stream_abort(m_handle)); }

    /// Single accesses, at host addresses.
    void writeElement(int address, uint32_t value, int mask = 0xF) const;
    uint32_t readElement(int address) const;

    /// Batched accesses, at the addresses that the design assigned. A register has up to 8 bytes.
    void writeRegister(int address, unsigned bytes, uint64_t value) const;
    uint64_t readRegister(int address, unsigned bytes) const;
    void writeMemory(int address, const std::vector<uint64_t>& words) const;
    std::vector<uint64_t> readMemory(int address, size_t count) const;

    HostStream fromHost(int stream) const { return {library, streamFifoName(name, kId, stream, false)}; }
    HostStream toHost(int stream) const { return {library, streamFifoName(name, kId, stream, true)}; }

    void waitForInterrupt() const;

    /// The handle's error text, an abort of the simulation included. Empty while there is none.
    std::string error() const;
    /// Waits until the simulation ends by itself, and returns that text.
    std::string waitForError() const;

    const DesignLibrary library;
    const std::string name;

private:
    vel_tsi_handle* m_handle = nullptr;
};

}  // namespace vadarovozu::test
