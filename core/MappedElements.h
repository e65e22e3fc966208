#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/DynamicVarUInt.h"

// The state that blocks show to the host. Registers and memories share one 32-bit address space: a register reads an
// address as that of a byte, a memory as that of a word. Nothing here locks, since the host only comes between cycles.

namespace vadarovozu {

class MappedElement;

/// Hears of every host write to the elements it is attached to. Either side of a link may be destroyed first.
class MappedElementObserver {
public:
    MappedElementObserver() = default;
    MappedElementObserver(const MappedElementObserver&) = delete;
    MappedElementObserver& operator=(const MappedElementObserver&) = delete;
    virtual ~MappedElementObserver();

    /// Runs on the host's thread, after a write that touched the element, even one that changed nothing.
    virtual void mappedElementChanged(const MappedElement&) {}

    void AttachMappedElement(MappedElement* element);
    void DetachMappedElement(MappedElement* element);

private:
    friend class MappedElement;
    std::vector<MappedElement*> m_elements;
};

/// Something at a host address. Every host access is offered to every element, which answers only for its own range.
class MappedElement {
public:
    static constexpr uint32_t kNoAddress = 0xFFFFFFFF;

    MappedElement() = default;
    MappedElement(const MappedElement&) = delete;
    MappedElement& operator=(const MappedElement&) = delete;
    virtual ~MappedElement();

    /// A host read; 0 outside the element. `wide` selects the 36-bit memory words of batched transfers over 32-bit
    /// ones. Like `set`, it throws while the element has no address.
    virtual uint64_t get(uint32_t address, bool wide) const = 0;

    /// A host write; ignored outside the element. Bit i of `mask` enables byte i of `value`.
    virtual void set(uint32_t address, uint64_t value, unsigned mask, bool wide) = 0;

    /// Places the element. A second call throws.
    virtual void assignAddress(uint32_t address);
    /// The host bus passes by an element that has not been placed.
    bool hasAddress() const { return m_address != kNoAddress; }

    /// Tells the observers, in the order in which they were attached.
    void NotifyObservers();

protected:
    uint32_t getAddress() const { return m_address; }

private:
    friend class MappedElementObserver;
    std::vector<MappedElementObserver*> m_observers;
    uint32_t m_address = kNoAddress;
};

/// One word that the host sees as little-endian bytes, through a four-byte window at any byte address.
class MappedRegister : public MappedElement {
public:
    /// The register keeps the width of `initial` for good.
    explicit MappedRegister(const Data& initial);

    uint64_t get(uint32_t address, bool wide) const override;
    void set(uint32_t address, uint64_t value, unsigned mask, bool wide) override;

    /// The simulation's own access, of which no observer hears. A value of another width throws.
    virtual const Data& getData() const { return m_value; }
    virtual void setData(const Data& value);

private:
    int bitPosition(uint32_t address) const;

    Data m_value;
    const uint32_t m_byteCount;
};

/// `depth` entries of `width` bits, however they are stored.
class AbstractMappedMemory : public MappedElement {
public:
    AbstractMappedMemory(unsigned width, unsigned depth) : m_width(width), m_depth(depth) {}

    /// The simulation's own access, of which no observer hears. A bad index or width throws.
    virtual const Data& getData(unsigned index) const = 0;
    virtual void setData(unsigned index, const Data& value) = 0;

    virtual unsigned getDepth() const { return m_depth; }
    virtual unsigned getWidth() const { return m_width; }

protected:
    /// Where one host word lies in the entries.
    struct HostWordSpan {
        unsigned entry;
        int pos;   ///< The bit of the entry at which the word begins.
        int bits;  ///< 32, or 36 for the wide words of batched transfers.
    };

    // How host words cover the entries: each entry takes as many consecutive addresses as it needs words, its lowest
    // bits first. Shared with subclasses that keep their entries in their own way.

    /// Null for an address outside the memory, which must have an address.
    std::optional<HostWordSpan> findHostWord(uint32_t address, bool wide) const;
    static uint64_t readHostWord(const Data& entry, const HostWordSpan& span) {
        return entry.get_bits(span.pos, span.bits);
    }
    /// A wide word replaces its bits whatever the mask; a narrow one the bytes that `mask` enables.
    static void storeHostWord(Data& entry, const HostWordSpan& span, uint64_t value, unsigned mask);

private:
    const unsigned m_width;
    const unsigned m_depth;
};

/// A plain array of words, all 0 at first.
class MappedMemory : public AbstractMappedMemory {
public:
    MappedMemory(unsigned width, unsigned depth);

    uint64_t get(uint32_t address, bool wide) const override;
    void set(uint32_t address, uint64_t value, unsigned mask, bool wide) override;
    const Data& getData(unsigned index) const override;
    void setData(unsigned index, const Data& value) override;

private:
    void checkIndex(unsigned index) const;

    std::vector<Data> m_entries;
};

using MappedRegisterPtr = std::shared_ptr<MappedRegister>;
using MappedMemoryPtr = std::shared_ptr<MappedMemory>;
using AbstractMappedMemoryPtr = std::shared_ptr<AbstractMappedMemory>;

}  // namespace vadarovozu
