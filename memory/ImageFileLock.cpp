#include "memory/ImageFileLock.h"

#include <fcntl.h>

#include <cerrno>

namespace vadarovozu {
namespace {

// Two bytes of the lock space stand for the two locks; they need not lie inside the file.
constexpr off_t kSetupByte = 0;
constexpr off_t kMappingByte = 1;

/// Whether the lock is held, or the file system keeps none. Only a lock that another image holds answers no.
bool lockByte(int fd, off_t byte, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    int result = 0;
    do {
        result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0 || (errno != EAGAIN && errno != EACCES);
}

}  // namespace

ImageFileLock::ImageFileLock(int fd) : m_fd(fd) {
    lockByte(m_fd, kSetupByte, F_WRLCK, true);
}

ImageFileLock::~ImageFileLock() {
    lockByte(m_fd, kSetupByte, F_UNLCK, false);
}

bool ImageFileLock::mapsAlone() const {
    return lockByte(m_fd, kMappingByte, F_WRLCK, false);
}

void ImageFileLock::mapShared() const {
    // No other image can hold the mapping exclusively now: that needs the setup, which is ours.
    lockByte(m_fd, kMappingByte, F_RDLCK, false);
}

}  // namespace vadarovozu
