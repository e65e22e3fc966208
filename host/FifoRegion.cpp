#include "host/FifoRegion.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "core/FileDescriptor.h"
#include "host/FifoRegistry.h"

namespace vadarovozu::shared_fifo {
namespace {

constexpr off_t kHeaderSize = sizeof(Region);
constexpr uint64_t kMaxCapacity = std::numeric_limits<off_t>::max() - kHeaderSize;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

using MappedRegion = std::unique_ptr<Region, decltype([](Region* region) { unmapRegion(*region); })>;

size_t pageSize() {
    return sysconf(_SC_PAGESIZE);
}

int mapRegion(const FileDescriptor& object, uint64_t capacity, MappedRegion& region) {
    const size_t size = kHeaderSize + capacity;
    const int access = PROT_READ | PROT_WRITE;
    void* const space = mmap(nullptr, pageSize() + size, access, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (space == MAP_FAILED) return errno;

    std::byte* const start = static_cast<std::byte*>(space) + pageSize();
    new (start - sizeof(Mapping)) Mapping{.capacity = capacity, .ownership = FileDescriptor()};
    region.reset(reinterpret_cast<Region*>(start));
    return mmap(start, size, access, MAP_SHARED | MAP_FIXED, object.get(), 0) == MAP_FAILED ? errno : 0;
}

/// The names are easy to guess, so another user may have made the object beforehand, to read or feed the stream.
int claim(const FileDescriptor& object) {
    struct stat status {};
    if (fstat(object.get(), &status) != 0) return errno;
    if (status.st_uid != geteuid()) return EACCES;
    return fchmod(object.get(), kOwnerOnly) == 0 ? 0 : errno;
}

/// The kernel lets go of a creator's lock only once it has released the creator's files, which it may do some time
/// after the creator has been reaped; a run that starts again at once would otherwise find its own leftovers held.
constexpr auto kLeftoverRelease = std::chrono::seconds(1);
constexpr auto kLeftoverPoll = std::chrono::milliseconds(2);

/// A lock of the open file itself, not of the process: a second creator in the same process is refused as well.
int lockAgainstOtherCreators(const FileDescriptor& object) {
    const auto end = std::chrono::steady_clock::now() + kLeftoverRelease;
    while (flock(object.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (std::chrono::steady_clock::now() >= end) return EEXIST;
        std::this_thread::sleep_for(kLeftoverPoll);
    }
    return 0;
}

/// Takes the memory now: where there is none left, a later touch of the mapping would end the process.
int resize(const FileDescriptor& object, off_t size) {
    if (ftruncate(object.get(), size) != 0) return errno;
    int error = EINTR;
    while (error == EINTR) error = posix_fallocate(object.get(), 0, size);
    return error;
}

int initializeMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attributes;
    if (const int error = pthread_mutexattr_init(&attributes)) return error;
    int error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (!error) error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (!error) error = pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return error;
}

int initializeHeader(Region& region) {
    if (const int error = initializeMutex(region.mutex)) return error;
    if (const int error = initializeCondition(region.dataAvailable)) return error;
    if (const int error = initializeCondition(region.spaceAvailable)) return error;
    clear(region);
    // Last, so that a peer who opens a new object too early is refused.
    region.capacity = mappingOf(region).capacity;
    return 0;
}

}  // namespace

int createRegion(const char* name, uint64_t capacity, Region*& region) {
    if (capacity == 0 || capacity > kMaxCapacity) return EINVAL;
    FileDescriptor object(shm_open(name, O_RDWR | O_CREAT, kOwnerOnly));
    if (!object.isOpen()) return errno;
    if (const int error = claim(object)) return error;
    if (const int error = lockAgainstOtherCreators(object)) return error;
    if (const int error = resize(object, kHeaderSize + static_cast<off_t>(capacity))) return error;

    MappedRegion mapped;
    if (const int error = mapRegion(object, capacity, mapped)) return error;
    mappingOf(*mapped).ownership = std::move(object);
    if (const int error = initializeHeader(*mapped)) return error;
    region = mapped.release();
    rememberRegion(*region);
    return 0;
}

int openRegion(const char* name, Region*& region) {
    const FileDescriptor object(shm_open(name, O_RDWR, kOwnerOnly));
    struct stat status {};
    if (!object.isOpen() || fstat(object.get(), &status) != 0) return errno;
    if (status.st_size <= kHeaderSize) return EBADMSG;

    const uint64_t capacity = status.st_size - kHeaderSize;
    MappedRegion mapped;
    if (const int error = mapRegion(object, capacity, mapped)) return error;
    if (mapped->capacity != capacity) return EBADMSG;
    region = mapped.release();
    rememberRegion(*region);
    return 0;
}

int unmapRegion(Region& region) {
    forgetRegion(region);
    Mapping& mapping = mappingOf(region);
    std::byte* const space = reinterpret_cast<std::byte*>(&region) - pageSize();
    // Let go of the object only once it is unmapped: another creator may then start it afresh.
    FileDescriptor ownership = std::move(mapping.ownership);
    if (munmap(space, pageSize() + kHeaderSize + mapping.capacity) == 0) return 0;
    const int error = errno;
    mapping.ownership = std::move(ownership);
    return error;
}

int initializeCondition(pthread_cond_t& condition) {
    pthread_condattr_t attributes;
    if (const int error = pthread_condattr_init(&attributes)) return error;
    int error = pthread_condattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (!error) error = pthread_cond_init(&condition, &attributes);
    pthread_condattr_destroy(&attributes);
    return error;
}

void clear(Region& region) {
    region.readOffset = 0;
    region.writeOffset = 0;
    region.readWrap = 0;
    region.writeWrap = 0;
    region.abortCode = 0;
}

}  // namespace vadarovozu::shared_fifo
