#include "core/Message.h"

#include <locale>

#include <boost/format.hpp>

namespace vadarovozu {

std::string formatArguments(std::string_view format, std::initializer_list<MessageArgument> arguments) {
    if (arguments.size() == 0) return std::string(format);
    boost::format message(std::string(format), std::locale::classic());
    for (const MessageArgument& argument : arguments) message % argument;
    return message.str();
}

}  // namespace vadarovozu
