#include "host/FifoRegion.h"

#include <fcntl.h>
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
#include "host/FifoWaker.h"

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
    new (start - sizeof(Mapping))
        Mapping{.capacity = capacity, .ownership = FileDescriptor(), .object = FileDescriptor(), .waker = nullptr};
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

/// The kernel drops a creator's lock as the creator's process ends, which may finish a little after a caller has seen
/// it killed; a run that starts again at once would otherwise find its own leftovers held. Waiting so long decides
/// nothing: a creator that still holds its lock afterwards is alive, and keeps its FIFO.
constexpr auto kLeftoverRelease = std::chrono::seconds(1);
constexpr auto kLeftoverPoll = std::chrono::milliseconds(2);

flock wholeObject(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

/// A lock of the open file itself, not of the process: a second creator in the same process is refused as well, and
/// closing some other descriptor of the object does not drop it.
int lockAgainstOtherCreators(const FileDescriptor& object) {
    const auto end = std::chrono::steady_clock::now() + kLeftoverRelease;
    flock lock = wholeObject(F_WRLCK);
    while (fcntl(object.get(), F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return errno;
        if (std::chrono::steady_clock::now() >= end) return EEXIST;
        std::this_thread::sleep_for(kLeftoverPoll);
    }
    return 0;
}

bool sameObject(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

/// Whether `name` still names the object open as `object`.
bool nameRefersTo(const char* name, const FileDescriptor& object) {
    const FileDescriptor named(shm_open(name, O_RDONLY, 0));
    struct stat namedStatus {};
    struct stat status {};
    return named.isOpen() && fstat(named.get(), &namedStatus) == 0 && fstat(object.get(), &status) == 0 &&
           sameObject(namedStatus, status);
}

/// Tells the peers that still map a leftover object, by its header, that nobody will serve it again. The header's
/// mutex may be held by a process that is stopped, so the code is stored without it: it is a single word.
void markAbandoned(const FileDescriptor& object) {
    struct stat status {};
    if (fstat(object.get(), &status) != 0 || status.st_size < static_cast<off_t>(sizeof(Region))) return;
    void* const header = mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE, MAP_SHARED, object.get(), 0);
    if (header == MAP_FAILED) return;
    __atomic_store_n(&static_cast<Region*>(header)->abortCode, ECONNABORTED, __ATOMIC_RELEASE);
    munmap(header, sizeof(Region));
}

/// Frees the name of an object that no creator holds. 0 also when the name has gone or changed meanwhile: the caller
/// then tries again.
int retireLeftover(const char* name) {
    const FileDescriptor object(shm_open(name, O_RDWR, kOwnerOnly));
    if (!object.isOpen()) return errno == ENOENT ? 0 : errno;
    if (const int error = claim(object)) return error;
    if (const int error = lockAgainstOtherCreators(object)) return error;
    // Holding the leftover's lock, no other creator of ours removes or replaces the name meanwhile.
    if (!nameRefersTo(name, object)) return 0;
    markAbandoned(object);
    return shm_unlink(name) == 0 || errno == ENOENT ? 0 : errno;
}

/// Takes the memory now: where there is none left, a later touch of the mapping would end the process.
int resize(const FileDescriptor& object, off_t size) {
    if (ftruncate(object.get(), size) != 0) return errno;
    int error = EINTR;
    while (error == EINTR) error = posix_fallocate(object.get(), 0, size);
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

int initializeMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attributes;
    if (const int error = pthread_mutexattr_init(&attributes)) return error;
    int error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (!error) error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (!error) error = pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return error;
}

int createRegion(const char* name, uint64_t capacity, Region*& region) {
    if (capacity == 0 || capacity > kMaxCapacity) return EINVAL;
    // Another process that takes the name over at the same moment may keep this from succeeding a few times.
    constexpr unsigned kAttempts = 16;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        FileDescriptor ownership(shm_open(name, O_RDWR | O_CREAT | O_EXCL, kOwnerOnly));
        if (!ownership.isOpen()) {
            if (errno != EEXIST) return errno;
            if (const int error = retireLeftover(name)) return error;
            continue;
        }
        if (const int error = claim(ownership)) return error;
        if (const int error = lockAgainstOtherCreators(ownership)) return error;
        // The mapping comes from an open file of its own: a child inherits mappings, and a mapping keeps its file
        // open, which would keep the lock held for as long as the child lives.
        const FileDescriptor view(shm_open(name, O_RDWR, kOwnerOnly));
        if (!view.isOpen() || !nameRefersTo(name, ownership)) continue;
        if (const int error = resize(ownership, kHeaderSize + static_cast<off_t>(capacity))) return error;

        MappedRegion mapped;
        if (const int error = mapRegion(view, capacity, mapped)) return error;
        mappingOf(*mapped).ownership = std::move(ownership);
        if (const int error = initializeHeader(*mapped)) return error;
        mappingOf(*mapped).waker = std::make_unique<FifoWaker>(*mapped);
        region = mapped.release();
        rememberRegion(*region);
        return 0;
    }
    return EEXIST;
}

int openRegion(const char* name, Region*& region) {
    FileDescriptor object(shm_open(name, O_RDWR, kOwnerOnly));
    struct stat status {};
    if (!object.isOpen() || fstat(object.get(), &status) != 0) return errno;
    if (status.st_size <= kHeaderSize) return EBADMSG;

    const uint64_t capacity = status.st_size - kHeaderSize;
    MappedRegion mapped;
    if (const int error = mapRegion(object, capacity, mapped)) return error;
    if (mapped->capacity != capacity) return EBADMSG;
    mappingOf(*mapped).object = std::move(object);
    // A peer's calls are the host's, which may wait for the other side; a thread to wake for them would only be one
    // more thing that can hold the mutex when the peer's process ends.
    mappingOf(*mapped).waker = std::make_unique<FifoWaker>(*mapped, FifoWaker::OnCallingThread{});
    region = mapped.release();
    rememberRegion(*region);
    return 0;
}

int unmapRegion(Region& region) {
    Mapping& mapping = mappingOf(region);
    forgetRegion(region);
    if (mapping.waker) mapping.waker->finish();
    // A thread held up by a stopped peer may still touch the region and its waker, so they stay; the object is given
    // up all the same, and a new creator starts afresh under its name.
    if (mapping.strandedThreads > 0) {
        keepForGood(mapping.waker.release());
        mapping.ownership = FileDescriptor();
        return 0;
    }
    mapping.waker.reset();
    std::byte* const space = reinterpret_cast<std::byte*>(&region) - pageSize();
    // Let go of the object only once it is unmapped: another creator may then start afresh under its name.
    FileDescriptor ownership = std::move(mapping.ownership);
    FileDescriptor object = std::move(mapping.object);
    if (munmap(space, pageSize() + kHeaderSize + mapping.capacity) == 0) return 0;
    const int error = errno;
    mapping.ownership = std::move(ownership);
    mapping.object = std::move(object);
    mapping.waker = std::make_unique<FifoWaker>(region);
    rememberRegion(region);
    return error;
}

void removeName(const char* name, const Region& region) {
    const FileDescriptor& ownership = mappingOf(region).ownership;
    if (ownership.isOpen() && nameRefersTo(name, ownership)) shm_unlink(name);
}

bool creatorIsGone(const Region& region) {
    const Mapping& mapping = mappingOf(region);
    if (!mapping.object.isOpen()) return false;
    flock probe = wholeObject(F_WRLCK);
    return fcntl(mapping.object.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
}

void forkedOff(Region& region) {
    Mapping& mapping = mappingOf(region);
    mapping.ownership = FileDescriptor();
    // The parent's waker has no thread here, and must not be joined.
    static_cast<void>(mapping.waker.release());
    mapping.waker = std::make_unique<FifoWaker>(region, FifoWaker::OnCallingThread{});
}

void clear(Region& region) {
    region.readOffset = 0;
    region.writeOffset = 0;
    region.readWrap = 0;
    region.writeWrap = 0;
    region.abortCode = 0;
}

}  // namespace vadarovozu::shared_fifo
