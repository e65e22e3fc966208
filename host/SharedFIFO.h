#pragma once

#include <string>

#include "host/vel_shared_fifo.h"

namespace vadarovozu {

/// The creating end of a shared FIFO, which owns the object and its name. Every failure is a `SimException`.
class SharedFIFO {
public:
    SharedFIFO(const std::string& name, unsigned long capacity);
    SharedFIFO(const SharedFIFO&) = delete;
    SharedFIFO& operator=(const SharedFIFO&) = delete;
    /// A peer that still has the FIFO open finds it aborted.
    ~SharedFIFO();

    void reset();
    void abort();
    /// The same, for a simulation that has failed already: a FIFO that cannot be aborted is left as it is.
    void abortQuietly() noexcept;

    /// These block until all bytes have moved.
    void write(const void* data, unsigned long length);
    void read(void* data, unsigned long length);

    // For the simulation thread, which must not block whatever the peer has done since the last query.

    /// Throws unless all bytes fit now.
    void writeAtOnce(const void* data, unsigned long length);
    /// Takes nothing, and returns false, unless all bytes are there now.
    [[nodiscard]] bool tryRead(void* data, unsigned long length);

    unsigned long getSpaceAvailable() const;
    unsigned long getDataAvailable() const;

    /// Nobody can open the FIFO any more. Those who have it open keep it.
    void removeName() const;

    shared_fifo_region_s& region() const { return *m_region; }

private:
    /// `action` completes "Failed to ... shared FIFO".
    void check(int error, const char* action) const;

    const std::string m_name;
    shared_fifo_region_s* m_region = nullptr;
};

}  // namespace vadarovozu
