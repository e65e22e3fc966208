#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <boost/exception_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace vadarovozu {

/// Carries the exception that ended a simulation from its thread to the host's threads, which rethrow it with its own
/// type and contents, whatever that type is. Any thread may call it.
class StoredAbort {
public:
    using Report = std::function<void(const std::string& reason)>;

    /// Stores the exception that is being handled, with `addendum` after its diagnostic text. `report` has finished
    /// before anyone else can learn of it.
    void storeCurrentException(const Report& report, const std::string& addendum = {});

    /// The exception's diagnostic text, if one is stored.
    std::optional<std::string> reason() const;

    void rethrowIfStored() const;
    [[noreturn]] void waitAndRethrow() const;

private:
    bool isStored() const { return m_copyable || m_other; }
    [[noreturn]] void rethrow() const;

    mutable boost::mutex m_mutex;  // Guards the members below.
    mutable boost::condition_variable m_stored;
    // One of the two holds the exception once it is stored. Boost copies the exceptions that `boost::throw_exception`
    // throws, every SimException among them; the C++ runtime keeps any other.
    boost::exception_ptr m_copyable;
    std::exception_ptr m_other;
    std::string m_reason;
};

}  // namespace vadarovozu
