#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/vel_shared_fifo.h"

namespace vadarovozu {

namespace shared_fifo {
class FifoWaker;
}

/// The creating end of a shared FIFO, which owns the object and its name. Every failure is a `SimException`.
///
class SharedFIFO {
public:
    SharedFIFO(const std::string& name, unsigned long capacity);
    SharedFIFO(const SharedFIFO&) = delete;
    SharedFIFO& operator=(const SharedFIFO&) = delete;
    /// A peer that still has the FIFO open finds it aborted.
    ~SharedFIFO();

    /// Empties the FIFO and lifts an abort. Waits for the mutex, as long as the peer holds it.
    void reset();
    void abort();
    /// The same, for a simulation that has failed already: never waits, and never throws.
    void abortQuietly() noexcept;

    /// These block until all bytes have moved.
    void write(const void* data, unsigned long length);
    void read(void* data, unsigned long length);

    // For the simulation thread, which must never wait on the peer, whatever the peer does. While the peer holds the
    // mutex, the FIFO looks empty and full: no data and no space, this cycle.

    /// Throws unless all bytes fit now. Bytes that were accepted while the peer held the mutex are kept here and go
    /// first, and meanwhile the space available is 0.
    void writeAtOnce(const void* data, unsigned long length);
    /// Takes nothing, and returns false, unless all bytes are there now.
    [[nodiscard]] bool tryRead(void* data, unsigned long length);

    unsigned long getSpaceAvailable() const;
    unsigned long getDataAvailable() const;

    /// Nobody can open the FIFO any more. Those who have it open keep it. A name that has been given to another object
    /// meanwhile stays.
    void removeName() const;

    shared_fifo_region_s& region() const { return *m_region; }
    shared_fifo::FifoWaker& waker() const;

private:
    /// `action` completes "Failed to ... shared FIFO".
    void check(int error, const char* action) const;
    /// False while bytes stay held back.
    bool sendHeldBack() const;

    const std::string m_name;
    shared_fifo_region_s* m_region = nullptr;
    mutable std::vector<std::byte> m_heldBack;
};

}  // namespace vadarovozu
