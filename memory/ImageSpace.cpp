#include "memory/ImageSpace.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/SimException.h"

namespace vadarovozu {

ImageSpace::ImageSpace(int fd, uint64_t size, std::string fileName)
    : m_fd(fd),
      m_size(size),
      m_regions((size + kRegionBytes - 1) / kRegionBytes),
      m_fileName(std::move(fileName)),
      m_marks(static_cast<uint8_t*>(std::calloc(m_regions, 1))) {
    if (!m_marks && m_regions != 0) VELSIM_THROW("No memory for the marks of the DRAM image in %1%.\n", m_fileName);
}

void ImageSpace::reserve(uint64_t offset, size_t bytes) const {
    const uint64_t first = offset >> kRegionShift;
    const uint64_t last = (offset + bytes - 1) >> kRegionShift;
    for (uint64_t region = first; region <= last; ++region) {
        reserveRegion(region);
        // The next region too, so that a later access from this region on needs only this region's mark.
        if (region + 1 < m_regions) reserveRegion(region + 1);
        setMark(region, kCovered);
    }
}

void ImageSpace::reserveRegion(uint64_t region) const {
    if ((mark(region) & kReserved) != 0) return;
    const uint64_t start = region * kRegionBytes;
    const uint64_t length = std::min(kRegionBytes, m_size - start);
    int failure = 0;
    do {
        failure = ::fallocate(m_fd, 0, static_cast<off_t>(start), static_cast<off_t>(length)) == 0 ? 0 : errno;
    } while (failure == EINTR);
    // Where the file system has no way to reserve, a page still gets its space when it is touched.
    if (failure != 0 && failure != EOPNOTSUPP && failure != ENOSYS) {
        VELSIM_THROW("No space for the DRAM image in %1%: %2% bytes from byte %3% could not be reserved (%4%).\n",
                     m_fileName, length, start, std::strerror(failure));
    }
    setMark(region, kReserved);
}

}  // namespace vadarovozu
