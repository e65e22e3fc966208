#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/MappedElements.h"
#include "core/vel_mapped_data.h"

namespace vadarovozu {

/// Which side of a link moves the words.
enum IOClass { ioPull = 0, ioPush = 1 };

/// Tags the `boost::error_info` string that names the element and the block in which a host access failed.
struct mapped_element_info {};

/// The base of every block: its name, what it shows to the host, and the kinds of its ports.
///
/// A block registers all of these in its constructor. The runner makes the host's calls between two cycles, so a block
/// needs no lock.
class ManagerBlock : public MappedElementObserver {
public:
    explicit ManagerBlock(const std::string& name);

    const std::string& getName() const { return m_name; }

    /// Every block is offered every parameter, and ignores those it does not know.
    virtual void setSimParameter(const std::string& name, const std::string& value);
    /// Returns whether the block knows the parameter and has filled in `value`.
    virtual bool getSimParameter(const std::string& name, std::string& value);

    /// Returns the block to its initial state. Mapped elements keep their values unless the block rewrites them.
    virtual void reset() = 0;
    /// Runs once, before the first cycle.
    virtual void initialState() { reset(); }
    /// Runs before registers are read, for blocks that bring theirs up to date only on demand.
    virtual void beforeReadMappedRegister() const {}

    // Registers and memories have separate names. The block observes each that it registers; a repeated name throws.

    MappedRegisterPtr registerMappedRegister(const std::string& name, const Data& initial);
    MappedMemoryPtr registerMappedMemory(const std::string& name, unsigned width, unsigned depth);
    /// Several blocks may register the same memory.
    AbstractMappedMemoryPtr registerMappedMemory(const std::string& name, AbstractMappedMemoryPtr memory);

    /// The register, brought up to date, or null.
    MappedRegisterPtr getMappedReg(const std::string& name) const;
    /// The memory, or null.
    AbstractMappedMemoryPtr getMappedMem(const std::string& name) const;

    /// These return whether the block has such an element.
    bool assignAddressToMappedRegister(uint32_t address, const std::string& name);
    bool assignAddressToMappedMemory(uint32_t address, const std::string& name);

    /// All ports of a block share one set of names. A repeated or an unknown name throws.
    void registerIOClass(const std::string& name, IOClass kind);
    IOClass getIOClass(const std::string& name) const;

    // The host bus. Batched reads OR the block's answer into the entries, which the caller has cleared. Elements that
    // have no address are passed by.

    void setMappedElement(uint32_t address, uint32_t value, uint32_t mask);
    uint32_t getMappedElement(uint32_t address) const;
    void mecReadMappedRegisters(uint32_t address, mapped_registers_data_s* entries, unsigned long count) const;
    void mecWriteMappedRegisters(uint32_t address, const mapped_registers_data_s* entries, unsigned long count);
    void mecReadMappedMemories(uint32_t address, mapped_memories_data_s* entries, unsigned long count) const;
    void mecWriteMappedMemories(uint32_t address, const mapped_memories_data_s* entries, unsigned long count);

    /// Writes each memory to "<its name>_mram.dat" in the working directory, as raw words. Throws
    /// `std::ios_base::failure` when a file cannot be written.
    void mecDumpMappedMemories() const;

private:
    const std::string m_name;
    std::map<std::string, MappedRegisterPtr> m_registers;
    std::map<std::string, AbstractMappedMemoryPtr> m_memories;
    std::map<std::string, IOClass> m_ioClasses;
};

}  // namespace vadarovozu
