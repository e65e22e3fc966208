/*
 * Copies words' bytes into the buffer until one does not fit, then keeps nothing until start or
 * clear.
 */
#include "net/FrameGatherer.h"

#include <cstring>

namespace vadarovozu {

void FrameGatherer::append(uint64_t bytes, int count) {
    if (m_overflow || m_length + count > kCapacity) {
        m_overflow = true;
        return;
    }
    std::memcpy(m_buffer.data() + m_length, &bytes, static_cast<size_t>(count));
    m_length += count;
}

}  // namespace vadarovozu
