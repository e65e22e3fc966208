#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadarovozu {

/// The reads that a kernel has asked of one input: a request queued in one computing cycle falls due `latency` later.
///
/// It is a ring of `latency + 1` flags, and a flag stands until it is overwritten. So a kernel queues a request, true
/// or false, in every computing cycle.
class ReadSchedule {
public:
    explicit ReadSchedule(unsigned latency) : m_requests(size_t{latency} + 1), m_writePosition(latency) {}

    void queue(bool read) { m_requests[m_writePosition] = read; }
    bool isDue() const { return !m_done && m_requests[m_readPosition] != 0; }

    /// No read falls due from now until `clear`.
    void markDone() { m_done = true; }

    /// Moves on to the next computing cycle.
    void advance() {
        m_writePosition = m_readPosition;
        if (++m_readPosition == m_requests.size()) m_readPosition = 0;
    }

    /// Drops every request. An empty ring is the same at any position, so this suits any value of the cycle counter.
    void clear() {
        std::fill(m_requests.begin(), m_requests.end(), 0);
        m_done = false;
    }

private:
    std::vector<uint8_t> m_requests;
    size_t m_readPosition = 0;
    size_t m_writePosition;  ///< Always one step behind the read position.
    bool m_done = false;
};

}  // namespace vadarovozu
