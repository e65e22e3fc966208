/*
 * Turns host reads and writes at 32-bit addresses into bit ranges of registers and memory entries.
 * A write that falls within an element stores its enabled bytes and then calls NotifyObservers,
 * while setData stores without telling anyone. Elements and observers hold raw pointers to each
 * other, and each side's destructor removes itself from the other's lists.
 */
#include "core/MappedElements.h"

#include <optional>

#include "core/SimException.h"

namespace vadarovozu {
namespace {

constexpr int kWindowBytes = 4;
constexpr int kHostWordBits = 32;
constexpr int kWideHostWordBits = 36;

/// Writes the enabled bytes of a 32-bit host word into `word`, from bit `pos` up.
void writeEnabledBytes(Data& word, int pos, uint64_t value, unsigned mask) {
    // With mask 0b0101 and value 0xAABBCCDD, 0xDD goes to bit pos and 0xBB to pos + 16, and the
    // other two bytes of the word stay. A register window that begins below its register gives a
    // negative pos.
    for (int i = 0; i < kWindowBytes; ++i) {
        if (mask >> i & 1) word.set_bits(pos + 8 * i, 8, value >> 8 * i);
    }
}

}  // namespace

MappedElementObserver::~MappedElementObserver() {
    for (MappedElement* element : m_elements) std::erase(element->m_observers, this);
}

void MappedElementObserver::AttachMappedElement(MappedElement* element) {
    // Both lists must change together, since each destructor relies on its own list to find the
    // other side. Attaching twice means two calls per write, and a single detach removes both
    // entries.
    m_elements.push_back(element);
    element->m_observers.push_back(this);
}

void MappedElementObserver::DetachMappedElement(MappedElement* element) {
    std::erase(m_elements, element);
    std::erase(element->m_observers, this);
}

MappedElement::~MappedElement() {
    for (MappedElementObserver* observer : m_observers) std::erase(observer->m_elements, this);
}

void MappedElement::assignAddress(uint32_t address) {
    // kNoAddress doubles as the mark for "not placed", so assigning that very value leaves the
    // element unplaced.
    if (m_address != kNoAddress) {
        VELSIM_THROW("attempt to set mapped element address %1% but it already has address %2%", address, m_address);
    }
    m_address = address;
}

void MappedElement::NotifyObservers() {
    // The loop walks m_observers itself, so an observer must not attach to or detach from this
    // element during the call.
    for (MappedElementObserver* observer : m_observers) observer->mappedElementChanged(*this);
}

// The byte count is rounded up: 12 bits give (12 + 7) / 8 = 2 bytes.
MappedRegister::MappedRegister(const Data& initial) : m_value(initial), m_byteCount((initial.size() + 7) / 8) {}

/// The bit of the value at which a window begins: negative for one that begins below the register.
int MappedRegister::bitPosition(uint32_t address) const {
    // The unsigned difference wraps and the cast makes it negative again: base 100 and address 98
    // give -2, so bit -16.
    return 8 * static_cast<int>(address - getAddress());
}

uint64_t MappedRegister::get(uint32_t address, bool /*wide*/) const {
    const uint32_t base = getAddress();
    if (base == kNoAddress)
        VELSIM_THROW("Attempt to read mapped register with no address (target address %1%)", address);
    // The window needs to overlap the register only in part. With base 100 and 2 bytes, addresses
    // 97 to 101 reach it, while 96 ends just below it and 102 begins just past it.
    if (address >= base + m_byteCount || address + kWindowBytes <= base) return 0;
    return m_value.get_bits(bitPosition(address), kHostWordBits);
}

void MappedRegister::set(uint32_t address, uint64_t value, unsigned mask, bool /*wide*/) {
    const uint32_t base = getAddress();
    if (base == kNoAddress)
        VELSIM_THROW("Attempt to set mapped register with no address (target address %1%)", address);
    if (address >= base + m_byteCount || address + kWindowBytes <= base) return;
    // With a 16-bit register at 100 and a write to 98, bytes 2 and 3 of the value land on bits 0
    // and 8.
    writeEnabledBytes(m_value, bitPosition(address), value, mask);
    NotifyObservers();
}

void MappedRegister::setData(const Data& value) {
    if (value.size() != m_value.size()) {
        VELSIM_THROW("Tried to set a mapped register of size %1% with a value of size %2%.", m_value.size(),
                     value.size());
    }
    m_value = value;
}

std::optional<AbstractMappedMemory::HostWordSpan> AbstractMappedMemory::findHostWord(uint32_t address,
                                                                                     bool wide) const {
    const uint32_t base = getAddress();
    const int bits = wide ? kWideHostWordBits : kHostWordBits;
    // Rounds up, and depends on the access: a 70-bit entry takes 3 addresses for 32-bit words but
    // 2 for 36-bit ones. The same address can therefore mean different entries in the two modes.
    const uint32_t wordsPerEntry = (getWidth() - 1) / bits + 1;
    if (address < base || address >= base + wordsPerEntry * getDepth()) return std::nullopt;
    const uint32_t index = address - base;
    // For 70-bit entries, index 7 is entry 2 at bit 32 when narrow, and entry 3 at bit 36 when
    // wide.
    return HostWordSpan{
        .entry = index / wordsPerEntry, .pos = static_cast<int>(index % wordsPerEntry) * bits, .bits = bits};
}

void AbstractMappedMemory::storeHostWord(Data& entry, const HostWordSpan& span, uint64_t value, unsigned mask) {
    if (span.bits == kWideHostWordBits) {
        entry.set_bits(span.pos, span.bits, value);
    } else {
        writeEnabledBytes(entry, span.pos, value, mask);
    }
}

MappedMemory::MappedMemory(unsigned width, unsigned depth)
    : AbstractMappedMemory(width, depth), m_entries(depth, Data(width)) {}

uint64_t MappedMemory::get(uint32_t address, bool wide) const {
    if (getAddress() == kNoAddress) VELSIM_THROW("attempt to read mapped memory with no address");
    const std::optional<HostWordSpan> word = findHostWord(address, wide);
    return word ? readHostWord(m_entries[word->entry], *word) : 0;
}

void MappedMemory::set(uint32_t address, uint64_t value, unsigned mask, bool wide) {
    if (getAddress() == kNoAddress) VELSIM_THROW("attempt to set mapped memory with no address");
    const std::optional<HostWordSpan> word = findHostWord(address, wide);
    if (!word) return;
    // An address outside the memory has already returned, so observers hear only of writes that
    // hit an entry.
    storeHostWord(m_entries[word->entry], *word, value, mask);
    NotifyObservers();
}

const Data& MappedMemory::getData(unsigned index) const {
    checkIndex(index);
    return m_entries[index];
}

void MappedMemory::setData(unsigned index, const Data& value) {
    // Must come before the size comparison, which already indexes the vector without a bounds
    // check.
    checkIndex(index);
    if (value.size() != m_entries[index].size()) {
        VELSIM_THROW("Tried to set a mapped memory entry with a differently sized value.");
    }
    m_entries[index] = value;
}

void MappedMemory::checkIndex(unsigned index) const {
    if (index >= m_entries.size()) VELSIM_THROW("Tried to access out-range mapped memory element %1%", index);
}

}  // namespace vadarovozu
