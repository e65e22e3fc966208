#include "core/ManagerBlockIrqSync.h"

#include <utility>

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace vadarovozu {

struct ManagerBlockIrqSync::Line {
    boost::mutex mutex;  // Guards `pending`.
    boost::condition_variable raised;
    bool pending = false;
};

ManagerBlockIrqSync::ManagerBlockIrqSync(const std::string& name)
    : ManagerBlockSync(name), m_line(std::make_unique<Line>()) {}

ManagerBlockIrqSync::~ManagerBlockIrqSync() = default;

void ManagerBlockIrqSync::reset() {
    const boost::unique_lock lock(m_line->mutex);
    m_line->pending = false;
}

void ManagerBlockIrqSync::signalInterrupt() {
    const boost::unique_lock lock(m_line->mutex);
    m_line->pending = true;
    m_line->raised.notify_one();
}

void ManagerBlockIrqSync::waitForInterrupt(const void* context, t_cancel cancel) {
    boost::unique_lock lock(m_line->mutex);
    while (!m_line->pending) {
        m_line->raised.timed_wait(lock, boost::posix_time::seconds(1));
        // Taken before the lock is dropped: an interrupt that comes during the callback is a new one.
        const bool interrupted = std::exchange(m_line->pending, false);
        lock.unlock();
        const bool cancelled = cancel && cancel(context) != 0;
        if (interrupted || cancelled) return;
        lock.lock();
    }
    m_line->pending = false;
}

}  // namespace vadarovozu
