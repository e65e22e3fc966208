#include "memory/MemoryControllerRAM.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#include "core/Assertion.h"
#include "core/Notice.h"
#include "core/SimException.h"
#include "memory/ImageFileLock.h"

namespace vadarovozu {
namespace {

constexpr const char* kKeepVariable = "VELRAMKEEP";
constexpr uint64_t kAccessesPerMark = 500;

// Counted over every image of the process, whichever simulation's thread makes the access.
constinit std::atomic<uint64_t> g_reads{0};
constinit std::atomic<uint64_t> g_writes{0};

void countAccess(std::atomic<uint64_t>& counter, const char* mark) {
    // Counts round from 0 to 499, which takes no division on every access.
    uint64_t seen = counter.load(std::memory_order_relaxed);
    uint64_t next = 0;
    do {
        next = seen == kAccessesPerMark - 1 ? 0 : seen + 1;
    } while (!counter.compare_exchange_weak(seen, next, std::memory_order_relaxed));
    if (next == 0) [[unlikely]]
        printNotice(mark);
}

constexpr std::string_view kOwnFileSuffix = ".XXXXXX";

/// The pattern of the name of an unkept image's own file: the configured name and the suffix, with the name's last
/// part shortened where the two would be longer than the directory allows. The file's name is gone at once, so that
/// only its directory matters, and it is the configured name's.
std::string ownFilePattern(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t part = slash == std::string::npos ? 0 : slash + 1;
    const std::string directory = part == 0 ? "." : name.substr(0, part);
    const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    const auto allowed =
        limit > static_cast<long>(kOwnFileSuffix.size()) ? static_cast<size_t>(limit) : size_t{NAME_MAX};
    const size_t longest = allowed - kOwnFileSuffix.size();
    size_t end = name.size();
    if (end - part > longest) {
        end = part + longest;
        // Not inside a character of several bytes.
        while (end > part && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U) --end;
    }
    return name.substr(0, end) + std::string(kOwnFileSuffix);
}

/// Removes the file that this run made for an image that failed before it set the file up, unless another image has
/// given it a length or maps it: that one may belong to another process that found the file meanwhile.
void removeIfUnused(const std::string& name) {
    const FileDescriptor file(::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isOpen()) return;
    // Under the lock, so that an image that opened the file before its removal sees the removal when it sets up.
    const ImageFileLock lock(file.get());
    struct stat status {};
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 && lock.mapsAlone()) {
        ::unlink(name.c_str());
    }
}

/// Removes the file that this run made, and that failed in its setup, during which the lock stayed held, unless another
/// image mapped it before, and provided that the name still leads to it.
void removeIfStillOpened(const std::string& name, const ImageFileLock& lock, const struct stat& opened) {
    struct stat named {};
    if (!lock.mapsAlone() || ::stat(name.c_str(), &named) != 0) return;
    if (named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) ::unlink(name.c_str());
}

/// Opens the kept file, and makes it if it is missing, saying whether this call made it. The exclusive creation follows
/// no link: a name that is one is opened through it, and a file made at its end is not counted as made here.
FileDescriptor openKeptFile(const std::string& name, bool& made) {
    FileDescriptor file(::open(name.c_str(), O_RDWR | O_CLOEXEC));
    if (file.isOpen() || errno != ENOENT) return file;
    file = FileDescriptor(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    made = file.isOpen();
    if (!made && errno == EEXIST) file = FileDescriptor(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    return file;
}

void removeName(const std::string& name) {
    printNotice("Will delete RAM file %1% (set %2% in order to keep it.)\n", name, kKeepVariable);
    if (::unlink(name.c_str()) != 0) printNotice("Unlink of %1% failed. (ErrNo: %2%)\n", name, errno);
}

bool keepsFile() {
    const char* const keep = std::getenv(kKeepVariable);
    return keep && *keep;
}

void checkWidth(size_t bits) {
    VELSIM_ASSERT(bits > 0 && bits % 64 == 0);
}

__extension__ using WideOffset = unsigned __int128;

std::string decimal(WideOffset value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

MemoryControllerRAM::MemoryControllerRAM(uint64_t size, size_t burstBits, std::string fileName, bool newFile)
    : m_size(size), m_burstBits(burstBits), m_fileName(std::move(fileName)) {
    checkWidth(m_burstBits);
    try {
        if (m_size % (m_burstBits / 8) != 0)
            VELSIM_THROW("RAM size must be multiple of burst size (%1% bits)\n", m_burstBits);
        if (m_fileName.empty()) VELSIM_THROW("No filename given!");
        if (keepsFile()) {
            mapKeptFile(newFile);
        } else {
            mapOwnFile();
        }
    } catch (...) {
        if (newFile) {
            m_fd = FileDescriptor();
            removeIfUnused(m_fileName);
        }
        throw;
    }
}

void MemoryControllerRAM::mapKeptFile(bool newFile) {
    UnlinkRAMFile();
    for (;;) {
        // A missing file is made, at the end of a link too, and one that is there is taken as it stands: another
        // process may have made it and be using it.
        bool made = false;
        m_fd = openKeptFile(m_fileName, made);
        if (!m_fd.isOpen()) VELSIM_THROW("Cannot create file: %1%\n", m_fileName);
        const ImageFileLock lock(m_fd.get());
        struct stat status {};
        const bool known = ::fstat(m_fd.get(), &status) == 0;
        // Removed since it was opened, by a process that made it and then failed: the name leads to another file now,
        // or to none, and it is that one that the others share.
        if (known && status.st_nlink == 0) continue;
        const auto length = static_cast<uint64_t>(status.st_size);
        try {
            if (!known || length != m_size) {
                if (!lock.mapsAlone()) {
                    VELSIM_THROW(
                        "RAM file %1% is in use by another simulation with %2% bytes, and cannot take the %3% "
                        "bytes of this one.\n",
                        m_fileName, length, m_size);
                }
                setLength();
            }
            map();
        } catch (...) {
            // Still empty when this setup began, which no other could share: no image has put anything in it, and
            // whatever length it has now is this one's doing.
            if ((newFile || made) && known && length == 0) removeIfStillOpened(m_fileName, lock, status);
            throw;
        }
        lock.mapShared();
        break;
    }
    UnlinkRAMFile();
}

void MemoryControllerRAM::mapOwnFile() {
    UnlinkRAMFile();
    // A name that no other file has, so that images made at the same moment do not meet; the exclusive creation
    // follows no link that someone may place under it.
    std::string name = ownFilePattern(m_fileName);
    m_fd = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (!m_fd.isOpen()) VELSIM_THROW("Cannot create file: %1%\n", m_fileName);
    // Gone from the file system before anything can fail, so that a failed image leaves nothing behind.
    removeName(name);
    setLength();
    map();
}

void MemoryControllerRAM::setLength() const {
    if (::ftruncate(m_fd.get(), static_cast<off_t>(m_size)) != 0) {
        VELSIM_THROW("Cannot set size (%1%) of file: %2%\n", m_size, m_fileName);
    }
}

void MemoryControllerRAM::map() {
    m_space = ImageSpace(m_fd.get(), m_size, m_fileName);
    void* const map = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.get(), 0);
    if (map == MAP_FAILED) VELSIM_THROW("MMAP failed.\n");
    m_map = static_cast<std::byte*>(map);
}

MemoryControllerRAM::~MemoryControllerRAM() {
    if (m_map) ::munmap(m_map, m_size);
}

void MemoryControllerRAMInterface::readInto(uint64_t address, size_t bits, Data& burst) const {
    Data fresh = read(address, bits);
    burst.swap(fresh);
}

void MemoryControllerRAMInterface::writeFrom(uint64_t address, size_t bits, const Data& burst) {
    write(address, bits, burst);
}

Data MemoryControllerRAM::read(uint64_t address, size_t bits) const {
    const std::byte* const bytes = startRead(address, bits);
    Data burst(static_cast<unsigned>(bits));
    burst.fromBytes(std::span(bytes, bits / 8));
    return burst;
}

void MemoryControllerRAM::write(uint64_t address, size_t bits, Data data) {
    MemoryControllerRAM::writeFrom(address, bits, data);
}

void MemoryControllerRAM::readInto(uint64_t address, size_t bits, Data& burst) const {
    const std::byte* const bytes = startRead(address, bits);
    if (burst.size() != bits) [[unlikely]] {
        Data sized(static_cast<unsigned>(bits));
        burst.swap(sized);
    }
    burst.fromBytes(std::span(bytes, bits / 8));
}

void MemoryControllerRAM::writeFrom(uint64_t address, size_t bits, const Data& burst) {
    countAccess(g_writes, "w");
    checkWidth(bits);
    VELSIM_ASSERT(burst.size() == bits);
    burst.toBytes(std::span(startWrite(address, bits), bits / 8));
}

const std::byte* MemoryControllerRAM::startRead(uint64_t address, size_t bits) const {
    countAccess(g_reads, "r");
    checkWidth(bits);
    const uint64_t offset = burstOffset(address, bits, "read");
    m_space.coverRead(offset, bits / 8);
    return m_map + offset;
}

std::byte* MemoryControllerRAM::startWrite(uint64_t address, size_t bits) const {
    const uint64_t offset = burstOffset(address, bits, "write");
    m_space.coverWrite(offset, bits / 8);
    return m_map + offset;
}

uint64_t MemoryControllerRAM::burstOffset(uint64_t address, size_t bits, const char* access) const {
    const size_t bytes = bits / 8;
    uint64_t offset = 0;
    if (__builtin_mul_overflow(address, bytes, &offset) || offset >= m_size || m_size - offset < bytes) [[unlikely]] {
        throwOutOfBounds(address, bytes, access);
    }
    return offset;
}

void MemoryControllerRAM::throwOutOfBounds(uint64_t address, size_t bytes, const char* access) const {
    // The offset of the first 64-bit word that lies outside.
    const WideOffset start = WideOffset{address} * bytes;
    const WideOffset outside = start >= m_size ? start : start + (m_size - start + 7) / 8 * 8;
    VELSIM_THROW("RAM %1%-access out of bounds: %2%\n", access, decimal(outside));
}

void MemoryControllerRAM::UnlinkRAMFile() const {
    if (keepsFile()) {
        printNotice("%1% is defined. Will keep RAM file %2%\n", kKeepVariable, m_fileName);
        return;
    }
    removeName(m_fileName);
}

}  // namespace vadarovozu
