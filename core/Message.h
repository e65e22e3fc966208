#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

namespace vadarovozu {

/// Refers to any printable value, so that formatting needs no template beyond this one.
class MessageArgument {
public:
    template <class T>
    explicit MessageArgument(const T& value)
        : m_value(&value), m_print([](std::ostream& out, const void* p) { out << *static_cast<const T*>(p); }) {}

    friend std::ostream& operator<<(std::ostream& out, const MessageArgument& argument) {
        argument.m_print(out, argument.m_value);
        return out;
    }

private:
    const void* m_value;
    void (*m_print)(std::ostream&, const void*);
};

std::string formatArguments(std::string_view format, std::initializer_list<MessageArgument> arguments);

/// Fills the placeholders of a `boost::format` text ("%1%", "%2%", "%08x"). A text without arguments is taken as it
/// stands. The result does not depend on the locale that the host program has chosen.
template <class... Arguments>
std::string formatMessage(std::string_view format, const Arguments&... arguments) {
    return formatArguments(format, {MessageArgument(arguments)...});
}

}  // namespace vadarovozu
