#include "core/ManagerBlock.h"

#include <algorithm>
#include <fstream>
#include <type_traits>

#include <boost/exception/info.hpp>

#include "core/SimException.h"

namespace vadarovozu {
namespace {

static_assert(sizeof(mapped_registers_data_s) == 4 && sizeof(mapped_memories_data_s) == 8);

constexpr unsigned long kWindowBytes = 4;
constexpr bool kSingle = false;
constexpr bool kBatched = true;

template <class Element>
using Table = std::map<std::string, std::shared_ptr<Element>>;

template <class Element>
constexpr const char* kKind = std::is_same_v<Element, MappedRegister> ? "register" : "memory";

template <class Element>
std::shared_ptr<Element> find(const Table<Element>& table, const std::string& name) {
    const auto found = table.find(name);
    return found == table.end() ? nullptr : found->second;
}

template <class Element>
void enter(ManagerBlock& block, Table<Element>& table, const std::string& name, std::shared_ptr<Element> element) {
    const auto [entry, isNew] = table.try_emplace(name, std::move(element));
    if (!isNew) VELSIM_THROW("attempt to register mapped %1% %2% which already exists", kKind<Element>, name);
    block.AttachMappedElement(entry->second.get());
}

template <class Element>
bool place(const Table<Element>& table, const std::string& name, uint32_t address) {
    const std::shared_ptr<Element> element = find(table, name);
    if (element) element->assignAddress(address);
    return element != nullptr;
}

/// Calls `access` on every element that the design has placed: one without an address is not the host's to reach, and
/// must not stop the host from reaching the others. Elements know neither their name nor their block, so a failure is
/// told both here.
template <class Element, class Access>
void accessAll(const ManagerBlock& block, const Table<Element>& table, Access access) {
    for (const auto& [name, element] : table) {
        if (!element->hasAddress()) continue;
        try {
            access(*element);
        } catch (boost::exception& failure) {
            failure << boost::error_info<mapped_element_info, std::string>(formatMessage(
                "Error working with mapped %1% %2% on block named %3%", kKind<Element>, name, block.getName()));
            throw;
        }
    }
}

template <class Element>
uint64_t readAll(const ManagerBlock& block, const Table<Element>& table, uint64_t address, bool wide) {
    uint64_t value = 0;
    accessAll(block, table,
              [&](const Element& element) { value |= element.get(static_cast<uint32_t>(address), wide); });
    return value;
}

template <class Element>
void writeAll(const ManagerBlock& block, const Table<Element>& table, uint64_t address, uint64_t value, unsigned mask,
              bool wide) {
    accessAll(block, table, [&](Element& element) { element.set(static_cast<uint32_t>(address), value, mask, wide); });
}

void dump(const AbstractMappedMemory& memory, const std::string& fileName) {
    std::ofstream file(fileName, std::ios::binary);
    for (unsigned i = 0; i < memory.getDepth() && file; ++i) memory.getData(i).writeBinary(file);
    file.close();  // A full disk may show only now.
    if (!file && memory.getDepth() > 0) {
        VELSIM_THROW_EXCEPTION(std::ios_base::failure("Error writing output file " + fileName + "."));
    }
}

}  // namespace

ManagerBlock::ManagerBlock(const std::string& name) : m_name(name) {}

void ManagerBlock::setSimParameter(const std::string& /*name*/, const std::string& /*value*/) {}

bool ManagerBlock::getSimParameter(const std::string& /*name*/, std::string& /*value*/) {
    return false;
}

MappedRegisterPtr ManagerBlock::registerMappedRegister(const std::string& name, const Data& initial) {
    auto mappedRegister = std::make_shared<MappedRegister>(initial);
    enter(*this, m_registers, name, mappedRegister);
    return mappedRegister;
}

MappedMemoryPtr ManagerBlock::registerMappedMemory(const std::string& name, unsigned width, unsigned depth) {
    auto memory = std::make_shared<MappedMemory>(width, depth);
    registerMappedMemory(name, memory);
    return memory;
}

AbstractMappedMemoryPtr ManagerBlock::registerMappedMemory(const std::string& name, AbstractMappedMemoryPtr memory) {
    enter(*this, m_memories, name, memory);
    return memory;
}

MappedRegisterPtr ManagerBlock::getMappedReg(const std::string& name) const {
    beforeReadMappedRegister();
    return find(m_registers, name);
}

AbstractMappedMemoryPtr ManagerBlock::getMappedMem(const std::string& name) const {
    return find(m_memories, name);
}

bool ManagerBlock::assignAddressToMappedRegister(uint32_t address, const std::string& name) {
    return place(m_registers, name, address);
}

bool ManagerBlock::assignAddressToMappedMemory(uint32_t address, const std::string& name) {
    return place(m_memories, name, address);
}

void ManagerBlock::registerIOClass(const std::string& name, IOClass kind) {
    if (!m_ioClasses.try_emplace(name, kind).second) {
        VELSIM_THROW("attempt to register I/O '%1%' of classs '%2%' which already exists", name, kind);
    }
}

IOClass ManagerBlock::getIOClass(const std::string& name) const {
    const auto found = m_ioClasses.find(name);
    if (found == m_ioClasses.end()) VELSIM_THROW("cannot get IO class for '%1%'", name);
    return found->second;
}

void ManagerBlock::setMappedElement(uint32_t address, uint32_t value, uint32_t mask) {
    writeAll(*this, m_registers, address, value, mask, kSingle);
    writeAll(*this, m_memories, address, value, mask, kSingle);
}

uint32_t ManagerBlock::getMappedElement(uint32_t address) const {
    beforeReadMappedRegister();
    const uint64_t fromRegisters = readAll(*this, m_registers, address, kSingle);
    return static_cast<uint32_t>(fromRegisters | readAll(*this, m_memories, address, kSingle));
}

void ManagerBlock::mecReadMappedRegisters(uint32_t address, mapped_registers_data_s* entries,
                                          unsigned long count) const {
    beforeReadMappedRegister();
    for (unsigned long first = 0; first < count; first += kWindowBytes) {
        const uint64_t window = readAll(*this, m_registers, address + first, kBatched);
        for (unsigned long i = 0; i < std::min(kWindowBytes, count - first); ++i) {
            entries[first + i].data |= static_cast<uint8_t>(window >> 8 * i);
        }
    }
}

void ManagerBlock::mecWriteMappedRegisters(uint32_t address, const mapped_registers_data_s* entries,
                                           unsigned long count) {
    for (unsigned long first = 0; first < count; first += kWindowBytes) {
        uint64_t window = 0;
        unsigned mask = 0;
        for (unsigned long i = 0; i < std::min(kWindowBytes, count - first); ++i) {
            if (!(entries[first + i].valid & VEL_MAPPED_REGISTER_VALID)) continue;
            window |= uint64_t{entries[first + i].data} << 8 * i;
            mask |= 1U << i;
        }
        writeAll(*this, m_registers, address + first, window, mask, kBatched);
    }
}

void ManagerBlock::mecReadMappedMemories(uint32_t address, mapped_memories_data_s* entries, unsigned long count) const {
    for (unsigned long i = 0; i < count; ++i) {
        entries[i].data |= readAll(*this, m_memories, address + i, kBatched) & VEL_MAPPED_MEMORY_DATA_MASK;
    }
}

void ManagerBlock::mecWriteMappedMemories(uint32_t address, const mapped_memories_data_s* entries,
                                          unsigned long count) {
    for (unsigned long i = 0; i < count; ++i) {
        writeAll(*this, m_memories, address + i, entries[i].data & VEL_MAPPED_MEMORY_DATA_MASK, 0, kBatched);
    }
}

void ManagerBlock::mecDumpMappedMemories() const {
    for (const auto& [name, memory] : m_memories) dump(*memory, name + "_mram.dat");
}

}  // namespace vadarovozu
