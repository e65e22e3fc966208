#include "core/IdleSleep.h"

namespace vadarovozu {

void IdleSleep::wake() {
    {
        const boost::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_condition.notify_one();
}

void IdleSleep::requestStop() {
    {
        const boost::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_condition.notify_one();
}

void IdleSleep::sleep() {
    boost::unique_lock lock(m_mutex);
    m_condition.timed_wait(lock, boost::posix_time::milliseconds(m_interval.count()),
                           [this] { return m_woken || m_stopping.load(); });
    m_woken = false;
}

}  // namespace vadarovozu
