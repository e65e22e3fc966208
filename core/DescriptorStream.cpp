/*
 * Passes bytes straight to `send`, repeating it until all are taken or it fails; a short count
 * reports the failure.
 */
#include "core/DescriptorStream.h"

#include <sys/socket.h>

#include <cerrno>

namespace vadarovozu {

std::streamsize fdoutbuf::xsputn(const char* data, std::streamsize count) {
    std::streamsize sent = 0;
    while (sent < count) {
        const ssize_t result = ::send(m_descriptor, data + sent, count - sent, MSG_NOSIGNAL);
        // A signal arrived before any byte was sent, so the same bytes are tried again.
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) break;
        sent += result;
    }
    return sent;
}

int fdoutbuf::overflow(int character) {
    if (character == traits_type::eof()) return character;
    const char byte = traits_type::to_char_type(character);
    return xsputn(&byte, 1) == 1 ? character : traits_type::eof();
}

}  // namespace vadarovozu
