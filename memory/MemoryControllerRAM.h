#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/DynamicVarUInt.h"
#include "core/FileDescriptor.h"
#include "memory/ImageSpace.h"

namespace vadarovozu {

/// The DRAM as the controller's streams see it: bursts of a fixed width, numbered from 0.
///
/// `bits` is a positive multiple of 64, and the width of the data written; anything else is a mistake of the caller,
/// and aborts. An access beyond the end throws and changes nothing.
class MemoryControllerRAMInterface {
public:
    virtual ~MemoryControllerRAMInterface() = default;

    virtual Data read(uint64_t address, size_t bits) const = 0;
    virtual void write(uint64_t address, size_t bits, Data data) = 0;

    /// The same, into and from a word that the caller keeps, so that a busy stream makes no word for each burst.
    /// `burst` is given the width `bits` if it has another.
    virtual void readInto(uint64_t address, size_t bits, Data& burst) const;
    virtual void writeFrom(uint64_t address, size_t bits, const Data& burst);
};

using MemoryControllerRAMInterfacePtr = std::shared_ptr<MemoryControllerRAMInterface>;

/// The DRAM as a file mapped into the process, used in place: burst A is at byte A times its size in bytes, as one
/// little-endian number. Pages that are never touched cost nothing; the file system's space for the others is taken
/// before they are first touched (see `ImageSpace`), so that a full file system fails the access that needs more.
///
/// Unless VELRAMKEEP is set and not empty, an old file of that name is removed first, and each image has a file of
/// its own, made under a new name beside it and removed from the file system at once, so that it goes with the image.
/// With VELRAMKEEP the file keeps the contents after the run, and a file that is there already supplies them; every
/// image that names it, in this process and in others, works on that one file. Its length changes only while no
/// other image maps it: an image that needs another length then fails to start.
///
/// Every 500th read of the process prints "r", every 500th write "w", whichever simulation makes them.
class MemoryControllerRAM : public MemoryControllerRAMInterface {
public:
    /// Throws if the size is not a whole number of bursts, or if the file cannot be made and mapped. `newFile` says
    /// that the file was made empty for this run: a construction that fails removes it again, whatever length it gave
    /// it, unless another image maps it.
    MemoryControllerRAM(uint64_t size, size_t burstBits, std::string fileName, bool newFile = false);
    MemoryControllerRAM(const MemoryControllerRAM&) = delete;
    MemoryControllerRAM& operator=(const MemoryControllerRAM&) = delete;
    ~MemoryControllerRAM() override;

    Data read(uint64_t address, size_t bits) const override;
    void write(uint64_t address, size_t bits, Data data) override;
    void readInto(uint64_t address, size_t bits, Data& burst) const override;
    void writeFrom(uint64_t address, size_t bits, const Data& burst) override;

    /// Removes the file's name unless VELRAMKEEP asks to keep it, and says which it did. A failure is only printed.
    void UnlinkRAMFile() const;

    uint64_t getSize() const { return m_size; }

private:
    /// Opens, sizes and maps the file, and keeps it, as VELRAMKEEP asks. A file that this run made, here or in the
    /// configuration, and that is still empty when the setup begins is removed again if the setup fails, unless another
    /// image maps it by then.
    void mapKeptFile(bool newFile);
    /// Makes, sizes and maps a file of this image's own, whose name is gone at once.
    void mapOwnFile();
    void setLength() const;
    void map();
    /// Counts a read, and returns where its burst starts.
    const std::byte* startRead(uint64_t address, size_t bits) const;
    /// Where a burst to be written starts, once its pages have their space.
    std::byte* startWrite(uint64_t address, size_t bits) const;
    /// The burst's first byte, after checking that all of it lies inside the image.
    uint64_t burstOffset(uint64_t address, size_t bits, const char* access) const;
    [[noreturn, gnu::cold]] void throwOutOfBounds(uint64_t address, size_t bytes, const char* access) const;

    std::byte* m_map = nullptr;
    uint64_t m_size;
    size_t m_burstBits;
    FileDescriptor m_fd;
    std::string m_fileName;
    ImageSpace m_space;
};

}  // namespace vadarovozu
