/*
 * Holds the queue's rarely taken paths: a slot's first word and the refusals.
 */
#include "core/WordQueue.h"

#include "core/SimException.h"

namespace vadarovozu {

void Fifo::fill(Data& slot, const Data& word) {
    // Copied even for take, since an unused slot has no word of this width to swap back.
    slot = word;
    --m_unfilled;
}

void Fifo::throwRefused(const Data& word) const {
    if (word.size() != m_width)
        VELSIM_THROW("attempt to store data of width %1% in a fifo of width %2%", word.size(), m_width);
    VELSIM_THROW("attempt to store data in a full fifo of depth %1%", m_depth);
}

void Fifo::throwEmpty() {
    VELSIM_THROW("attempt to read from an empty fifo");
}

}  // namespace vadarovozu
