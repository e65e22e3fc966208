#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/MappedElements.h"
#include "net/SocketWords.h"

namespace vadarovozu {

class TCPSync;

/// The offload engine's control memory "toe_host_if": the engine's addresses, a command word, interrupt bits, and a
/// window onto the words of the socket that a selector names.
///
/// Writes of certain entries make the engine look at its commands at once, inside the host's write. Observers are not
/// told of writes. Host accesses take the network stack's lock, since the stack's callbacks may change the memory from
/// the thread of another simulation.
class TOEMappedMemory : public AbstractMappedMemory {
public:
    static constexpr unsigned INTERRUPT_STATUS_LOW_ADDR = toe::kInterruptStatusLow;
    static constexpr unsigned INTERRUPT_TOGGLE_LOW_ADDR = toe::kInterruptToggleLow;
    static constexpr unsigned INTERRUPT_STATUS_HIGH_ADDR = toe::kInterruptStatusHigh;
    static constexpr unsigned INTERRUPT_TOGGLE_HIGH_ADDR = toe::kInterruptToggleHigh;

    TOEMappedMemory(TCPSync& owner, unsigned width, unsigned depth);

    uint64_t get(uint32_t address, bool wide) const override;
    void set(uint32_t address, uint64_t value, unsigned mask, bool wide) override;

    /// The simulation's access, through the windows. Writes look at the commands like the host's.
    const Data& getData(unsigned index) const override;
    void setData(unsigned index, const Data& value) override;

    /// A socket's own word, whatever the selectors hold, and without looking at the commands. A change of the state
    /// word sets the socket's interrupt bit.
    const Data& getConnectionData(int socket, unsigned index) const;
    void setConnectionData(int socket, unsigned index, const Data& value);

    /// Convenience for one field of a socket's word.
    uint64_t getConnectionField(int socket, unsigned index, const BitField& field) const;
    void setConnectionField(int socket, unsigned index, const BitField& field, uint64_t value);

    /// One field of an entry of the memory's own.
    uint64_t getField(unsigned index, const BitField& field) const { return field.of(m_entries.at(index)); }
    void setField(unsigned index, const BitField& field, uint64_t value);

    /// Made at the first write that leaves a word other than it was, by `initConnectionData`.
    SocketWords& getOrAddConnectionData(int socket);
    /// How many sockets have words of their own.
    size_t countConnectionData() const { return m_sockets.size(); }
    /// The socket's words for reading. A socket that has none reads as fresh words, and still has none afterwards.
    const SocketWords& findConnectionData(int socket) const;
    /// Gives the socket fresh words, all 0, so that it is idle.
    void initConnectionData(int socket);

    /// The socket whose words the entry shows, or -1 for an entry of the memory's own.
    int getSelectorForEntry(unsigned entry) const;

    /// Raises or clears a socket's interrupt status bit. Sockets beyond the status words have none.
    void setStateChange(int socket, bool value);

    /// Back to the state after construction: addresses cleared, the two constant bytes set. Looks at no command.
    void initGlobalData();
    /// Sets the two constant bytes only, looking at no command.
    void initIdentity();

private:
    Data& ownEntry(unsigned index) { return m_entries[index]; }
    void checkIndex(unsigned index) const;
    void clearStateChange(const Data& oldToggles, const Data& newToggles, bool low);
    void applyToggles(unsigned index, const Data& newToggles);
    void checkForEvents(unsigned entry);
    /// Stores a socket's word, giving the socket words of its own unless the word stays as it was.
    void storeConnectionWord(int socket, unsigned index, const Data& value);

    TCPSync& m_owner;
    std::vector<Data> m_entries;
    std::map<int, std::unique_ptr<SocketWords>> m_sockets;
    mutable Data m_scratch;  ///< Composes one field of a socket's word.
    bool m_quiet = false;    ///< While the memory resets itself, no write looks at the commands.
};

using TOEMappedMemoryPtr = std::shared_ptr<TOEMappedMemory>;

}  // namespace vadarovozu
