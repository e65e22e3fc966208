#include "core/ChunkPool.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "core/Assertion.h"
#include "core/Immortal.h"

namespace vadarovozu {
namespace {

/// Without a limit, a thread that drops the words which others make would hoard buffers for ever.
constexpr unsigned kMaxBuffersPerThreadList = 256;

/// A stack of free buffers of one size, linked through their first chunks.
class FreeList {
public:
    unsigned length() const { return m_length; }

    void push(uint64_t* buffer) {
        std::memcpy(buffer, &m_top, sizeof m_top);
        m_top = buffer;
        ++m_length;
    }

    /// Null when the list is empty.
    uint64_t* pop() {
        uint64_t* const buffer = m_top;
        if (buffer) {
            std::memcpy(&m_top, buffer, sizeof m_top);
            --m_length;
        }
        return buffer;
    }

private:
    uint64_t* m_top = nullptr;
    unsigned m_length = 0;
};

/// One free list for each buffer size.
class FreeLists {
public:
    /// The list of a size, made if need be.
    FreeList& of(unsigned chunkCount) {
        return chunkCount < m_narrow.size() ? m_narrow[chunkCount] : m_wide[chunkCount];
    }

    /// Null for a size that `of` has not been asked for. Never allocates.
    FreeList* find(unsigned chunkCount) {
        if (chunkCount < m_narrow.size()) return &m_narrow[chunkCount];
        const auto found = m_wide.find(chunkCount);
        return found == m_wide.end() ? nullptr : &found->second;
    }

    /// Calls `empty(chunkCount, list)`, which must empty the list, for every list that holds a buffer.
    template <class Empty>
    void drain(Empty empty) {
        for (unsigned chunkCount = 0; chunkCount < m_narrow.size(); ++chunkCount) {
            if (m_narrow[chunkCount].length() > 0) empty(chunkCount, m_narrow[chunkCount]);
        }
        for (auto& [chunkCount, list] : m_wide) empty(chunkCount, list);
        m_wide.clear();
    }

private:
    std::array<FreeList, 64> m_narrow;
    std::map<unsigned, FreeList> m_wide;
};

/// Each buffer has whole cache lines of its own. When one thread builds several simulations that then run on threads
/// of their own, small buffers of two of them would otherwise share a line, and each write would hold the other up.
constexpr std::align_val_t kCacheLine{64};
constexpr size_t kChunksPerLine = 64 / sizeof(uint64_t);

uint64_t* newBuffer(unsigned chunkCount) {
    const size_t lines = (chunkCount + kChunksPerLine - 1) / kChunksPerLine;
    return static_cast<uint64_t*>(::operator new[](lines * sizeof(uint64_t) * kChunksPerLine, kCacheLine));
}

void deleteBuffers(FreeList& list) {
    while (uint64_t* const buffer = list.pop()) ::operator delete[](buffer, kCacheLine);
}

/// The lists behind those of the threads.
class ProcessLists {
public:
    uint64_t* take(unsigned chunkCount) {
        const std::lock_guard lock(m_mutex);
        uint64_t* const buffer = m_closed ? nullptr : m_lists.of(chunkCount).pop();
        return buffer ? buffer : newBuffer(chunkCount);
    }

    void takeBack(unsigned chunkCount, FreeList& buffers) {
        const std::lock_guard lock(m_mutex);
        FreeList* const list = m_closed ? nullptr : m_lists.find(chunkCount);
        if (!list) return deleteBuffers(buffers);
        while (uint64_t* const buffer = buffers.pop()) list->push(buffer);
    }

    void close() {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_lists.drain([](unsigned, FreeList& list) { deleteBuffers(list); });
    }

private:
    std::mutex m_mutex;  // Guards both members below.
    FreeLists m_lists;
    bool m_closed = false;
};

// A plain value, which the C library needs nothing to destroy: a thread's own lists are made and given back by a
// `ChunkPool::ThreadLists`.
constinit thread_local FreeLists* t_lists = nullptr;

[[gnu::noinline]] void giveToProcess(unsigned chunkCount, uint64_t* buffer) {
    FreeList single;
    single.push(buffer);
    immortal<ProcessLists>().takeBack(chunkCount, single);
}

}  // namespace

ChunkPool::ThreadLists::ThreadLists() {
    VELSIM_ASSERT(!t_lists);
    t_lists = new FreeLists;
}

ChunkPool::ThreadLists::~ThreadLists() {
    // Cleared first, so that the words which the thread drops from here on go to the process.
    const std::unique_ptr<FreeLists> lists(std::exchange(t_lists, nullptr));
    lists->drain([](unsigned chunkCount, FreeList& list) { immortal<ProcessLists>().takeBack(chunkCount, list); });
}

ChunkPool::~ChunkPool() {
    immortal<ProcessLists>().close();
}

uint64_t* ChunkPool::alloc(unsigned chunkCount) {
    FreeLists* const lists = t_lists;
    uint64_t* const buffer = lists ? lists->of(chunkCount).pop() : nullptr;
    return buffer ? buffer : immortal<ProcessLists>().take(chunkCount);
}

void ChunkPool::free(unsigned chunkCount, uint64_t* buffer) noexcept {
    if (!buffer || chunkCount == 0) return;
    FreeLists* const lists = t_lists;
    FreeList* const list = lists ? lists->find(chunkCount) : nullptr;
    if (!list) return giveToProcess(chunkCount, buffer);
    if (list->length() == kMaxBuffersPerThreadList) immortal<ProcessLists>().takeBack(chunkCount, *list);
    list->push(buffer);
}

}  // namespace vadarovozu
