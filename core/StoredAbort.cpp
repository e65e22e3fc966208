#include "core/StoredAbort.h"

#include <new>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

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
    m_copyable = {};
    m_other = nullptr;
    // Boost would take any other exception through a wrapper that it binds to a reference to its virtual base, a
    // temporary that GCC 14 destroys before Boost copies it; older releases of Boost lose the exception's type instead.
    try {
        throw;
    } catch (const boost::exception_detail::clone_base&) {
        m_copyable = boost::current_exception();
    } catch (...) {
        m_other = std::current_exception();
    }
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
    if (!isStored()) return std::nullopt;
    return m_reason;
}

void StoredAbort::rethrowIfStored() const {
    const boost::unique_lock lock(m_mutex);
    if (isStored()) rethrow();
}

void StoredAbort::waitAndRethrow() const {
    boost::unique_lock lock(m_mutex);
    while (!isStored()) m_stored.wait(lock);
    rethrow();
}

/// Called under the lock, with an exception stored. The exceptions that are not Boost's are only ever read, so the
/// threads may share them.
void StoredAbort::rethrow() const {
    if (m_copyable) boost::rethrow_exception(cloneOf(m_copyable));
    std::rethrow_exception(m_other);
}

}  // namespace vadarovozu
