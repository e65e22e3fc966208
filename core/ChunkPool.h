#pragma once

#include <cstdint>

namespace vadarovozu {

/// Recycles the buffers of data words, so that making and dropping a word does not touch the heap.
///
/// Any thread may call it at any time, even while the process exits. A thread that holds a `ThreadLists` works on free
/// lists of its own, without a lock, and hands them to the process-wide lists when they grow long or when it lets go of
/// them; any other thread works on the process-wide lists, under their lock. There is one pool:
/// `DynamicVarUInt::s_pool`.
class ChunkPool {
public:
    /// Free lists of the calling thread's own, from construction to destruction, for a thread that makes and drops
    /// words all the time: a simulation's. Nothing of them is left in the thread afterwards, so a host's threads, which
    /// hold none, leave nothing that would keep the library loaded. A thread holds one at a time.
    class ThreadLists {
    public:
        ThreadLists();
        ~ThreadLists();
        ThreadLists(const ThreadLists&) = delete;
        ThreadLists& operator=(const ThreadLists&) = delete;
    };

    /// Returns the process-wide lists to the heap. Buffers that are freed later go there directly.
    ~ChunkPool();

    /// A buffer of exactly `chunkCount` (at least 1) chunks with undefined contents: the one of that size which this
    /// thread freed last, if there is one.
    uint64_t* alloc(unsigned chunkCount);

    /// Takes a buffer back. Does nothing for a null buffer or a count of 0.
    void free(unsigned chunkCount, uint64_t* buffer) noexcept;
};

}  // namespace vadarovozu
