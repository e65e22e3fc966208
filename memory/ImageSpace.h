#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace vadarovozu {

/// Takes the file system's space for a DRAM image a page at a time, before the page is first touched, and remembers
/// which pages have it.
///
/// A page of a sparse file gets its space when it is first touched through the mapping, and a full file system answers
/// that with a signal that ends the process. Taken ahead with `fallocate`, a lack of space is a `SimException` that
/// names the file, and ends the one simulation that touched it. Only the pages that an access touches are reserved, so
/// that an image costs the file system what a plain mapping of it would, and an access fails only when its own bytes
/// need space that is not there. A page that already has its space on the file system (written by an earlier run of a
/// kept image, say) is reserved again at no cost, so that it can be read and written on a full file system.
///
/// Reading a page that was never written takes no space on the common disk file systems (ext2 to ext4, XFS, Btrfs,
/// F2FS): they give zeros without allocating, and there reads are not looked at. A file system that keeps its pages in
/// memory allocates a page for a read too, and so may one of any other kind, layered over such a file system, say; on
/// those, reads reserve their pages as writes do. A file system that cannot reserve space is left to behave as it
/// always has.
///
/// Several threads may touch one image at once: the marks are read and set atomically, and a page that two of them
/// reserve together is only reserved twice.
class ImageSpace {
public:
    ImageSpace() = default;
    /// `fileName` is the one that a failure names. The descriptor stays the caller's, open for as long as this is used.
    ImageSpace(int fd, uint64_t size, std::string fileName);

    /// Makes sure that the `bytes` from `offset`, which lie inside the image, may be written. On the path of every
    /// access: once the space is there, an access of at most a page asks one mark, that of the page where it starts.
    void coverWrite(uint64_t offset, size_t bytes) const {
        if (bytes > m_pageBytes || !has(m_covered, offset >> m_pageShift)) [[unlikely]]
            reserve(offset, bytes);
    }
    /// The same for a read, which needs space only where the file system allocates pages for reads.
    void coverRead(uint64_t offset, size_t bytes) const {
        if (m_readsAllocate) coverWrite(offset, bytes);
    }

private:
    using Word = uint64_t;
    static constexpr unsigned kWordShift = 6;  // 64 marks in a word.
    static constexpr uint64_t kWordMask = (uint64_t{1} << kWordShift) - 1;

    /// A bit for each page, in memory of its own that is zero and costs nothing until a mark in it is set, so that
    /// the marks of pages that nothing touches cost no memory either.
    class Marks {
    public:
        Marks() = default;
        explicit Marks(uint64_t pages, const std::string& fileName);
        Marks(Marks&& other) noexcept : m_words(std::exchange(other.m_words, nullptr)), m_bytes(other.m_bytes) {}
        Marks& operator=(Marks&& other) noexcept {
            std::swap(m_words, other.m_words);
            std::swap(m_bytes, other.m_bytes);
            return *this;
        }
        ~Marks();

        Word* get() const { return m_words; }

    private:
        Word* m_words = nullptr;
        size_t m_bytes = 0;
    };

    static bool has(const Marks& marks, uint64_t page) {
        const Word word = std::atomic_ref(marks.get()[page >> kWordShift]).load(std::memory_order_relaxed);
        return (word >> (page & kWordMask) & 1) != 0;
    }
    static void mark(const Marks& marks, uint64_t page) {
        std::atomic_ref(marks.get()[page >> kWordShift])
            .fetch_or(Word{1} << (page & kWordMask), std::memory_order_relaxed);
    }
    [[gnu::cold, gnu::noinline]] void reserve(uint64_t offset, size_t bytes) const;
    /// Reserves the pages from `first` up to but not including `end`, which have no mark yet.
    void reservePages(uint64_t first, uint64_t end) const;

    int m_fd = -1;
    uint64_t m_size = 0;
    unsigned m_pageShift = 12;
    uint64_t m_pageBytes = 0;
    uint64_t m_pages = 0;
    bool m_readsAllocate = false;
    std::string m_fileName;
    Marks m_reserved;  // The page has its space.
    Marks m_covered;   // So has the page after it, if there is one.
};

}  // namespace vadarovozu
