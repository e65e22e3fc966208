#include "core/StoredAbort.h"

#include <new>

#include <boost/exception/diagnostic_information.hpp>

namespace vadarovozu {
namespace {

/// A rethrown Boost exception shares unguarded state with the stored one, so each thread gets a clone of its own.
boost::exception_ptr cloneOf(const boost::exception_ptr& exception) {
    try {
        boost::rethrow_exception(exception);
    } catch (...) {
        return boost::current_exception();
    }
}

}  // namespace

void StoredAbort::storeCurrentException(const Report& report, const std::string& addendum) {
    const boost::unique_lock lock(m_mutex);
    m_exception = boost::current_exception();
    m_stored.notify_all();
    try {
        m_reason = boost::current_exception_diagnostic_information() + addendum;
        report(m_reason);
    } catch (const std::bad_alloc&) {
        // Running out of memory may be the very failure. It still ends only this simulation, if without a text.
    }
}

std::optional<std::string> StoredAbort::reason() const {
    const boost::unique_lock lock(m_mutex);
    if (!m_exception) return std::nullopt;
    return m_reason;
}

void StoredAbort::rethrowIfStored() const {
    const boost::unique_lock lock(m_mutex);
    if (m_exception) boost::rethrow_exception(cloneOf(m_exception));
}

void StoredAbort::waitAndRethrow() const {
    boost::unique_lock lock(m_mutex);
    while (!m_exception) m_stored.wait(lock);
    boost::rethrow_exception(cloneOf(m_exception));
}

}  // namespace vadarovozu
