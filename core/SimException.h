#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <boost/exception/exception.hpp>
#include <boost/format/format_fwd.hpp>
#include <boost/throw_exception.hpp>

#include "core/Message.h"
#include "core/SourceLocation.h"

namespace vadarovozu {

/// Every failure that the runtime reports. It ends one simulation at most, never the process.
class SimException : public virtual boost::exception, public virtual std::exception {
public:
    explicit SimException(const boost::format& message);
    explicit SimException(const std::string& message);

    /// The message, then "\n Backtrace: " and up to ten frames of the place where the exception was made.
    const char* what() const noexcept override;

private:
    std::string m_message;
};

/// Ends a simulation that has finished its work. The runner stores it like a failure, but prints nothing.
class SimCleanHaltException : public SimException {
public:
    explicit SimCleanHaltException(const std::string& message) : SimException(message) {}
};

/// Throws so that the exception keeps its class and its place of origin when another thread rethrows it.
template <class Exception>
[[noreturn, gnu::cold, gnu::noinline]] void throwFrom(SourceLocation where, const Exception& exception) {
    boost::throw_exception(exception, boost::source_location(where.file, where.line, where.function));
}

[[noreturn, gnu::cold]] void throwSimException(SourceLocation where, const std::string& message);

template <class... Arguments>
[[noreturn, gnu::cold, gnu::noinline]] void throwFormatted(SourceLocation where, std::string_view format,
                                                           const Arguments&... arguments) {
    throwSimException(where, formatMessage(format, arguments...));
}

}  // namespace vadarovozu

/// Throws a `SimException`: `VELSIM_THROW("Not a valid port: %1%", port)`. The arguments are `formatMessage`'s.
#define VELSIM_THROW(...) ::vadarovozu::throwFormatted(VELSIM_HERE, __VA_ARGS__)

/// Throws an exception of another class: `VELSIM_THROW_EXCEPTION(SimCleanHaltException("Done."))`.
#define VELSIM_THROW_EXCEPTION(...) ::vadarovozu::throwFrom(VELSIM_HERE, __VA_ARGS__)
