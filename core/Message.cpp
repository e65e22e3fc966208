#include "core/Message.h"

#include <climits>
#include <locale>

#include <boost/format.hpp>

namespace vadarovozu {
namespace {

/// The classic locale's character table keeps each character that it narrows the first time it is asked, and two
/// threads that ask at once both write the same answer there. That is harmless, but the thread sanitizer reports it in
/// every host that runs simulations side by side. So the table is filled when the library loads, before any thread
/// asks.
const bool kCharacterTableFilled = [] {
    const auto& characters = std::use_facet<std::ctype<char>>(std::locale::classic());
    for (int c = 0; c <= UCHAR_MAX; ++c) characters.narrow(static_cast<char>(c), '\0');
    characters.widen('\0');
    return true;
}();

}  // namespace

std::string formatArguments(std::string_view format, std::initializer_list<MessageArgument> arguments) {
    if (arguments.size() == 0) return std::string(format);
    boost::format message(std::string(format), std::locale::classic());
    for (const MessageArgument& argument : arguments) message % argument;
    return message.str();
}

}  // namespace vadarovozu
