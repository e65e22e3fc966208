#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace vadarovozu {

/// Takes the file system's space for a DRAM image a region at a time, before any page of the region is first touched,
/// and remembers which regions have it.
///
/// A page of a sparse file gets its space when it is first touched through the mapping, and a full file system answers
/// that with a signal that ends the process. Taken ahead with `fallocate`, a lack of space is a `SimException` that
/// names the file, and ends the one simulation that touched it. Regions are small, so that what no simulation touches
/// still costs neither memory nor disk. A file system that cannot reserve space is left to behave as it always has.
///
/// Several threads may touch one image at once: the marks are read and set atomically, and a region that two of them
/// reserve together is only reserved twice.
class ImageSpace {
public:
    static constexpr unsigned kRegionShift = 15;  ///< Regions of 32 KiB.
    static constexpr uint64_t kRegionBytes = uint64_t{1} << kRegionShift;

    ImageSpace() = default;
    /// `fileName` is the one that a failure names. The descriptor stays the caller's, open for as long as this is used.
    ImageSpace(int fd, uint64_t size, std::string fileName);

    /// Makes sure that the `bytes` from `offset`, which lie inside the image, have their space. It runs on every
    /// access, so once the space is there it asks one mark: that of the region where the bytes start, which is set
    /// when the region after it has its space too.
    void cover(uint64_t offset, size_t bytes) const {
        if ((mark(offset >> kRegionShift) & kCovered) == 0 || bytes > kRegionBytes) [[unlikely]]
            reserve(offset, bytes);
    }

private:
    static constexpr uint8_t kReserved = 1;  // The region has its space.
    static constexpr uint8_t kCovered = 2;   // So has the next one, if there is one.

    struct Free {
        void operator()(uint8_t* marks) const { std::free(marks); }
    };

    uint8_t mark(uint64_t region) const {
        return std::atomic_ref(m_marks.get()[region]).load(std::memory_order_relaxed);
    }
    void setMark(uint64_t region, uint8_t bits) const {
        std::atomic_ref(m_marks.get()[region]).fetch_or(bits, std::memory_order_relaxed);
    }
    [[gnu::cold, gnu::noinline]] void reserve(uint64_t offset, size_t bytes) const;
    void reserveRegion(uint64_t region) const;

    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_regions = 0;
    std::string m_fileName;
    // A byte for each region. From `calloc`, so that the marks of regions that nothing touches cost no memory either.
    std::unique_ptr<uint8_t[], Free> m_marks;
};

}  // namespace vadarovozu
