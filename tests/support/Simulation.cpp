/*
 * Drives a simulation through the C functions of its library, as a host would, and turns their
 * error codes into exceptions. A simulation makes its handle on construction and destroys it at
 * the end; registers, memories and interrupts are reached through that handle. Streams are shared
 * FIFOs opened by name, and their reads and writes share one loop that waits for data or space. A
 * failed call on the handle also collects the simulation's own error text for the exception.
 */
#include "tests/support/Simulation.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "tests/support/Eventually.h"

namespace vadarovozu::test {

// The process id keeps apart tests that run at the same time, and the atomic counter keeps apart
// the names made by threads of one process. The closing dash stops one name from being the start
// of another, as "test7-1" would be of "test7-10".
std::string uniqueSimulationName() {
    static std::atomic<int> made = 0;
    return "test" + std::to_string(getpid()) + "-" + std::to_string(made++) + "-";
}

std::string streamFifoName(const std::string& simulation, int id, int stream, bool toHost) {
    char name[512];
    std::snprintf(name, sizeof name, VEL_SHARED_FIFO_NAME_FORMAT, simulation.c_str(), id, stream,
                  toHost ? "to" : "from");
    return name;
}

HostStream::HostStream(const DesignLibrary& library, std::string fifoName)
    : m_library(library), m_name(std::move(fifoName)) {
    // If this throws, the destructor does not run, so a region that failed to open is not closed.
    check(m_library.vel_shared_fifo_open(m_name.c_str(), &m_region));
}

HostStream::~HostStream() {
    m_library.vel_shared_fifo_close(m_region);
}

void HostStream::check(int error) const {
    if (error) throw std::runtime_error(m_name + ": " + std::strerror(error));
}

/// Moves only what is available, so that a stream which has stopped meets a deadline instead of blocking the test.
template <class Query, class Move>
void HostStream::transfer(size_t count, Query available, Move move) const {
    // For a count of 10 with 4 bytes available at first and 8 later, this moves 4 and then min(8,
    // 6) = 6. A count of 0 makes no call at all.
    for (size_t done = 0; done < count;) {
        unsigned long size = 0;
        // The deadline starts afresh for each portion, so a slow stream that keeps moving may take
        // longer than kDeadline in total.
        const bool ready = eventually([&] {
            check(available(m_region, &size));
            return size > 0;
        });
        if (!ready) throw std::runtime_error(m_name + " stopped after " + std::to_string(done) + " bytes");
        size = std::min(size, count - done);
        check(move(done, size));
        done += size;
    }
}

void HostStream::write(const std::string& bytes) const {
    transfer(bytes.size(), m_library.vel_shared_fifo_get_space_available,
             [&](size_t done, size_t size) { return m_library.vel_shared_fifo_write(m_region, &bytes[done], size); });
}

std::string HostStream::read(size_t count) const {
    std::string bytes(count, '\0');
    transfer(count, m_library.vel_shared_fifo_get_data_available,
             [&](size_t done, size_t size) { return m_library.vel_shared_fifo_read(m_region, &bytes[done], size); });
    return bytes;
}

void HostStream::writeWords(const std::vector<uint64_t>& words) const {
    write({reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint64_t)});
}

std::vector<uint64_t> HostStream::readWords(size_t count) const {
    std::vector<uint64_t> words(count);
    // The bytes are copied straight into the words' storage, so they keep the host's byte order,
    // as in writeWords.
    std::ranges::copy(read(count * sizeof(uint64_t)), reinterpret_cast<char*>(words.data()));
    return words;
}

size_t HostStream::bytesHeld() const {
    unsigned long count = 0;
    check(m_library.vel_shared_fifo_get_data_available(m_region, &count));
    return count;
}

Simulation::Simulation(const std::string& target, std::string simulationName)
    : library(target), name(std::move(simulationName)) {
    check(library.vel_tsi_initialize(&m_handle, name.c_str(), kId));
}

Simulation::~Simulation() {
    // The result is ignored, since a throw from a destructor would end the process.
    library.vel_tsi_destroy(m_handle);
}

void Simulation::check(int code) const {
    if (code != VEL_TSI_OK) throw std::runtime_error("The library returned " + std::to_string(code) + ". " + error());
}

void Simulation::writeElement(int address, uint32_t value, int mask) const {
    // The cast keeps the bit pattern: 0xFFFFFFFF travels as -1, and readElement turns it back.
    check(library.vel_tsi_set_mapped_element(m_handle, address, static_cast<int>(value), mask));
}

uint32_t Simulation::readElement(int address) const {
    int value = 0;
    check(library.vel_tsi_get_mapped_element(m_handle, address, &value));
    return value;
}

// Splits the value into one entry for each byte, lowest first: 2097 is 0x831, so six bytes are
// 0x31, 0x08 and four zeros. Bits above the given number of bytes are dropped.
void Simulation::writeRegister(int address, unsigned bytes, uint64_t value) const {
    std::vector<mapped_registers_data_s> entries(bytes);
    for (mapped_registers_data_s& entry : entries) {
        entry = {.data = static_cast<uint8_t>(value), .valid = VEL_MAPPED_REGISTER_VALID, .unused = 0};
        value >>= 8;
    }
    check(library.vel_tsi_mec_write_mapped_registers(m_handle, address, entries.data(), bytes));
}

uint64_t Simulation::readRegister(int address, unsigned bytes) const {
    std::vector<mapped_registers_data_s> entries(bytes);
    check(library.vel_tsi_mec_read_mapped_registers(m_handle, address, entries.data(), bytes));
    uint64_t value = 0;
    // Each byte is widened before its shift, because a shift of a plain int by 32 or more is
    // undefined. The sum holds at most 8 bytes.
    for (unsigned i = 0; i < bytes; ++i) value |= uint64_t{entries[i].data} << 8 * i;
    return value;
}

void Simulation::writeMemory(int address, const std::vector<uint64_t>& words) const {
    std::vector<mapped_memories_data_s> entries(words.size());
    std::ranges::transform(words, entries.begin(), [](uint64_t word) { return mapped_memories_data_s{word}; });
    check(library.vel_tsi_mec_write_mapped_memories(m_handle, address, entries.data(), entries.size()));
}

std::vector<uint64_t> Simulation::readMemory(int address, size_t count) const {
    std::vector<mapped_memories_data_s> entries(count);
    check(library.vel_tsi_mec_read_mapped_memories(m_handle, address, entries.data(), count));
    std::vector<uint64_t> words(count);
    std::ranges::transform(entries, words.begin(), &mapped_memories_data_s::data);
    return words;
}

void Simulation::waitForInterrupt() const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kDeadline;
    // A lambda without captures converts to the plain function pointer that the C interface takes,
    // so the deadline reaches it through the pointer argument. The deadline is a local that
    // outlives the call.
    const auto overdue = [](const void* end) -> int {
        return Clock::now() > *static_cast<const Clock::time_point*>(end);
    };
    check(library.vel_tsi_wait_stream_irq_cb(m_handle, 0, &deadline, overdue));
    // A successful code alone does not count as an interrupt: the deadline must also not have
    // passed by the time the wait returns.
    if (overdue(&deadline)) throw std::runtime_error("No interrupt came");
}

// Both calls here bypass check(), which itself calls this function to build its message and would
// otherwise recurse without end.
std::string Simulation::error() const {
    // Any call makes the handle look for an abort, and this one does not disturb the simulation.
    int streams = 0;
    library.vel_tsi_get_capability(m_handle, VEL_TSI_CAP_STREAMS_TO_HOST, &streams);

    size_t length = 0;
    char* text = nullptr;
    library.vel_tsi_drain_exceptions(m_handle, &length, &text);
    // The text is handed over to the caller and released with std::free once the string has copied
    // it. A null text gives an empty string, which callers read as no error.
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return text ? std::string(text, length) : "";
}

std::string Simulation::waitForError() const {
    if (!eventually([&] { return !error().empty(); })) throw std::runtime_error("The simulation did not end");
    return error();
}

}  // namespace vadarovozu::test
