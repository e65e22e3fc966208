#include "memory/ImageSpace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/SimException.h"

namespace vadarovozu {
namespace {

unsigned pageShift() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<unsigned>(std::countr_zero(static_cast<unsigned long>(page))) : 12;
}

/// Whether a read of a hole in the file may take a page of the file system's, as it does on one that keeps its pages in
/// memory. The disk file systems named here read holes as zeros without allocating anything. Any other, one layered
/// over a file system in memory among them, is taken to allocate: reserving costs some space, but never ends a process.
bool readsAllocate(int fd) {
    struct statfs status {};
    if (::fstatfs(fd, &status) != 0) return true;
    const auto type = static_cast<unsigned long>(status.f_type);
    return type != EXT4_SUPER_MAGIC && type != XFS_SUPER_MAGIC && type != BTRFS_SUPER_MAGIC && type != F2FS_SUPER_MAGIC;
}

}  // namespace

ImageSpace::ImageSpace(int fd, uint64_t size, std::string fileName)
    : m_fd(fd),
      m_size(size),
      m_pageShift(pageShift()),
      m_pageBytes(uint64_t{1} << m_pageShift),
      m_pages((size >> m_pageShift) + ((size & (m_pageBytes - 1)) != 0 ? 1 : 0)),
      m_readsAllocate(readsAllocate(fd)),
      m_fileName(std::move(fileName)),
      m_reserved(m_pages, m_fileName),
      m_covered(m_pages, m_fileName) {}

ImageSpace::Marks::Marks(uint64_t pages, const std::string& fileName) {
    const uint64_t words = (pages >> kWordShift) + ((pages & kWordMask) != 0 ? 1 : 0);
    if (words == 0) return;
    // Taken from the kernel directly, so that marks for an image too large to hold fail as an error, not as an
    // allocator's abort.
    void* const memory = words > SIZE_MAX / sizeof(Word) ? MAP_FAILED
                                                         : ::mmap(nullptr, words * sizeof(Word), PROT_READ | PROT_WRITE,
                                                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) VELSIM_THROW("No memory for the marks of the DRAM image in %1%.\n", fileName);
    m_words = static_cast<Word*>(memory);
    m_bytes = words * sizeof(Word);
}

ImageSpace::Marks::~Marks() {
    if (m_words) ::munmap(m_words, m_bytes);
}

void ImageSpace::reserve(uint64_t offset, size_t bytes) const {
    const uint64_t first = offset >> m_pageShift;
    const uint64_t end = ((offset + bytes - 1) >> m_pageShift) + 1;
    // Each run of pages without their space in one call.
    for (uint64_t page = first; page < end;) {
        if (has(m_reserved, page)) {
            ++page;
            continue;
        }
        uint64_t runEnd = page + 1;
        while (runEnd < end && !has(m_reserved, runEnd)) ++runEnd;
        reservePages(page, runEnd);
        page = runEnd;
    }
    // The page before may now have its neighbour too. A page whose neighbour has no space yet keeps coming here, where
    // it needs nothing more as long as its accesses stay inside it.
    for (uint64_t page = first > 0 ? first - 1 : 0; page < end; ++page) {
        if (has(m_reserved, page) && (page + 1 == m_pages || has(m_reserved, page + 1))) mark(m_covered, page);
    }
}

void ImageSpace::reservePages(uint64_t first, uint64_t end) const {
    const uint64_t start = first << m_pageShift;
    const uint64_t length = std::min(end << m_pageShift, m_size) - start;
    int failure = 0;
    do {
        failure = ::fallocate(m_fd, 0, static_cast<off_t>(start), static_cast<off_t>(length)) == 0 ? 0 : errno;
    } while (failure == EINTR);
    // Where the file system has no way to reserve, a page still gets its space when it is touched.
    if (failure != 0 && failure != EOPNOTSUPP && failure != ENOSYS) {
        VELSIM_THROW("No space for the DRAM image in %1%: %2% bytes from byte %3% could not be reserved (%4%).\n",
                     m_fileName, length, start, std::strerror(failure));
    }
    for (uint64_t page = first; page < end; ++page) mark(m_reserved, page);
}

}  // namespace vadarovozu
