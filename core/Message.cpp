#include "core/Message.h"

#include <locale>

#include <boost/format.hpp>

namespace vadarovozu {
namespace {

/// The classic locale, whose character table has narrowed and widened every character once. The table keeps both in
/// caches that it fills as it is asked, so the first messages of simulations that start together would write them at
/// once; filled here, under the guard of a static, they are only read afterwards.
const std::locale& classicLocale() {
    static const bool filled = [] {
        const auto& characters = std::use_facet<std::ctype<char>>(std::locale::classic());
        for (int c = 0; c < 256; ++c) characters.narrow(static_cast<char>(c), '\0');
        characters.widen('\0');  // The first widening fills the whole cache.
        return true;
    }();
    (void)filled;
    return std::locale::classic();
}

}  // namespace

std::string formatArguments(std::string_view format, std::initializer_list<MessageArgument> arguments) {
    if (arguments.size() == 0) return std::string(format);
    boost::format message(std::string(format), classicLocale());
    for (const MessageArgument& argument : arguments) message % argument;
    return message.str();
}

}  // namespace vadarovozu
