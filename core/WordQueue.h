#pragma once

#include <cstddef>
#include <vector>

#include "core/DynamicVarUInt.h"

namespace vadarovozu {

/// The word queue: a bounded first-in first-out queue of words of one width, which allocates nothing once each of its
/// slots has been used.
///
/// It is what the FIFO blocks and the memory controller's streams hold, not a block itself (those are the FIFO blocks
/// and the shared FIFO between host and design). It lives beside the links because a push link may fill one itself.
class Fifo {
public:
    Fifo(unsigned long depth, unsigned long width)
        : m_slots(depth),
          m_depth(depth),
          m_width(width),
          m_first(m_slots.data()),
          m_end(m_first + depth),
          m_write(m_first),
          m_read(m_first) {}
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    // Both throw, and change nothing, for a word of another width or when the queue is full.

    void add(const Data& word);
    /// The same for a word that the caller has no further use for. The word is exchanged with the slot's last word
    /// instead of copied, and `word` is left holding that, with the same width. Returns whether the queue is full now.
    bool take(Data& word);
    /// The same for a word known to have the queue's width, while every slot holds a word of that width and the queue
    /// is known to have room: it checks nothing.
    bool takeUnchecked(Data& word);
    /// Whether every slot holds a word of the queue's width. Once true it stays so.
    bool holdsOnlyItsWidth() const { return m_unfilled == 0; }

    // Each throws when the queue is empty.

    /// The oldest word, in its slot: valid until a later `add` comes round to it.
    const Data& peek() const;
    /// Drops the oldest word. With `peek`, this saves the copy that `remove` makes.
    void pop();
    Data remove();
    /// Drops the oldest word and returns its slot, for a caller that takes the word away before the next `add`, and
    /// leaves a word of the queue's width in its place.
    Data& release();

    /// A queue of depth 0 is both.
    bool isEmpty() const { return m_count == 0; }
    bool isFull() const { return m_count == m_depth; }

    unsigned long getWidth() const { return m_width; }
    unsigned long getCapacity() const { return m_depth; }
    unsigned long getCount() const { return m_count; }

    void reset() {
        m_write = m_read = m_first;
        m_count = 0;
    }

    /// What the push links that fill this queue themselves (`PushSync::QueueInput`) share. The queue only keeps it.
    struct Filling {
        unsigned links = 0;  ///< How many links have been made to fill it; never fewer.
        /// Set while the next word of the one link that fills the queue may go in unchecked: the link's words have the
        /// queue's width, every slot holds such a word, and since the link found the queue not full nothing else has
        /// added a word nor told the link's source otherwise.
        bool unchecked = false;
        /// A flag of the queue's holder, which every word put in through a link's operations clears: kept here, where
        /// a link that fills the queue has it at hand.
        bool clearedByWords = false;
    };
    Filling& filling() { return m_filling; }
    const Filling& filling() const { return m_filling; }

private:
    /// The slot after `slot`, round the ring.
    Data* after(Data* slot) const { return slot + 1 == m_end ? m_first : slot + 1; }
    /// Advances past the slot that the next word goes into, and returns it.
    Data& claim(const Data& word);
    /// The first word in a slot, which gives it its width.
    [[gnu::cold, gnu::noinline]] void fill(Data& slot, const Data& word);
    // Out of line with their places, so that a loop of additions or removals need not keep those at hand.
    [[noreturn, gnu::cold, gnu::noinline]] void throwRefused(const Data& word) const;
    [[noreturn, gnu::cold, gnu::noinline]] static void throwEmpty();

    std::vector<Data> m_slots;  ///< Never resized, so that its slots can be pointed at.
    const size_t m_depth;
    const size_t m_width;
    Data* const m_first;
    Data* const m_end;
    Data* m_write;
    Data* m_read;
    size_t m_count = 0;
    size_t m_unfilled = m_depth;  ///< Slots that have not held a word yet.
    Filling m_filling;
};

inline Data& Fifo::claim(const Data& word) {
    if (word.size() != m_width || isFull()) throwRefused(word);
    Data& slot = *m_write;
    m_write = after(m_write);
    ++m_count;
    return slot;
}

inline void Fifo::add(const Data& word) {
    Data& slot = claim(word);
    if (slot.size() == word.size()) {
        slot = word;
    } else {
        fill(slot, word);
    }
}

inline bool Fifo::take(Data& word) {
    Data& slot = claim(word);
    const bool full = isFull();  // Known now, before the copy, whose stores might be its count.
    if (slot.size() == word.size()) {
        slot.swapSameWidth(word);
    } else {
        fill(slot, word);
    }
    return full;
}

inline bool Fifo::takeUnchecked(Data& word) {
    Data& slot = *m_write;
    m_write = after(m_write);
    const bool full = ++m_count == m_depth;
    slot.swapSameWidth(word);
    return full;
}

inline const Data& Fifo::peek() const {
    if (isEmpty()) throwEmpty();
    return *m_read;
}

inline void Fifo::pop() {
    if (isEmpty()) throwEmpty();
    m_read = after(m_read);
    --m_count;
}

inline Data Fifo::remove() {
    Data word = peek();
    pop();
    return word;
}

inline Data& Fifo::release() {
    if (isEmpty()) throwEmpty();
    Data& slot = *m_read;
    m_read = after(m_read);
    --m_count;
    return slot;
}

}  // namespace vadarovozu
