/*
 * Serves the engine's control memory from two stores: entries of its own, and one set of words per
 * socket, seen through two windows. For each access getSelectorForEntry decides between them: a
 * socket number leads to that socket's words, -1 to m_entries. A write clears interrupt status
 * bits for changed toggles, stores the word, and lets the owner look at its commands last, so that
 * these see the new value. Host and simulation accesses hold the stack's lock, while the
 * per-socket methods leave locking to their callers.
 */
#include "net/TOEMappedMemory.h"

#include <optional>

#include "core/Immortal.h"
#include "core/SimException.h"
#include "net/NetStack.h"
#include "net/TCPSync.h"

namespace vadarovozu {
namespace {

bool isToggleEntry(unsigned index) {
    return index == toe::kInterruptToggleLow || index == toe::kInterruptToggleHigh;
}

}  // namespace

TOEMappedMemory::TOEMappedMemory(TCPSync& owner, unsigned width, unsigned depth)
    : AbstractMappedMemory(width, depth), m_owner(owner), m_entries(depth, Data(width)), m_scratch(width) {}

uint64_t TOEMappedMemory::get(uint32_t address, bool wide) const {
    const NetStack::Guard guard = NetStack::lock();
    if (getAddress() == kNoAddress) VELSIM_THROW("attempt to read mapped memory with no address");
    const std::optional<HostWordSpan> at = findHostWord(address, wide);
    if (!at) return 0;
    const int socket = getSelectorForEntry(at->entry);
    return readHostWord(socket >= 0 ? findConnectionData(socket).at(at->entry) : m_entries[at->entry], *at);
}

void TOEMappedMemory::set(uint32_t address, uint64_t value, unsigned mask, bool wide) {
    const NetStack::Guard guard = NetStack::lock();
    if (getAddress() == kNoAddress) VELSIM_THROW("attempt to set mapped memory with no address");
    const std::optional<HostWordSpan> at = findHostWord(address, wide);
    if (!at) return;
    const int socket = getSelectorForEntry(at->entry);
    if (socket >= 0) {
        const Data& word = findConnectionData(socket).at(at->entry);
        const uint64_t before = readHostWord(word, *at);
        // Changed in a copy, because word may refer to the initial words that all unwritten
        // sockets share, and storeConnectionWord decides from the new value whether the socket
        // needs words of its own.
        m_scratch = word;
        storeHostWord(m_scratch, *at, value, mask);
        storeConnectionWord(socket, at->entry, m_scratch);
        if (at->entry == toe::kSocketState && before != (value & lowBits(at->bits))) setStateChange(socket, true);
    } else {
        Data& word = ownEntry(at->entry);
        if (wide && isToggleEntry(at->entry)) {
            // The new toggles are composed aside because applyToggles compares them with the
            // entry, which must still hold the old ones. A narrow write skips this and clears no
            // status bit.
            m_scratch = word;
            storeHostWord(m_scratch, *at, value, mask);
            applyToggles(at->entry, m_scratch);
        }
        storeHostWord(word, *at, value, mask);
    }
    checkForEvents(at->entry);
}

const Data& TOEMappedMemory::getData(unsigned index) const {
    const NetStack::Guard guard = NetStack::lock();
    checkIndex(index);
    const int socket = getSelectorForEntry(index);
    return socket >= 0 ? findConnectionData(socket).at(index) : m_entries[index];
}

void TOEMappedMemory::setData(unsigned index, const Data& value) {
    const NetStack::Guard guard = NetStack::lock();
    checkIndex(index);
    const int socket = getSelectorForEntry(index);
    if (socket >= 0) {
        setConnectionData(socket, index, value);
    } else {
        if (value.size() != getWidth())
            VELSIM_THROW("Tried to set a mapped memory entry with a differently sized value.");
        // Has to precede the assignment: once the entry held the new toggles, no bit would differ
        // and no status bit would be cleared.
        applyToggles(index, value);
        m_entries[index] = value;
    }
    checkForEvents(index);
}

const Data& TOEMappedMemory::getConnectionData(int socket, unsigned index) const {
    return findConnectionData(socket).at(index);
}

void TOEMappedMemory::setConnectionData(int socket, unsigned index, const Data& value) {
    const Data& word = getConnectionData(socket, index);
    if (value.size() != word.size()) VELSIM_THROW("Tried to set a mapped memory entry with a differently sized value.");
    // Decided before the store, since word may refer to the very storage that is about to be
    // overwritten.
    const bool changed = index == toe::kSocketState && word != value;
    storeConnectionWord(socket, index, value);
    if (changed) setStateChange(socket, true);
}

void TOEMappedMemory::storeConnectionWord(int socket, unsigned index, const Data& value) {
    const auto found = m_sockets.find(socket);
    if (found != m_sockets.end()) {
        found->second->store(index, value);
    } else if (value != SocketWords::initial()) {
        // A host may write the words of every socket number as they stand; that makes nothing.
        getOrAddConnectionData(socket).store(index, value);
    }
}

uint64_t TOEMappedMemory::getConnectionField(int socket, unsigned index, const BitField& field) const {
    return field.of(getConnectionData(socket, index));
}

// Rewrites the whole word with one field changed. The composing buffer m_scratch is shared with
// the other writers, so the caller must hold the stack's lock.
void TOEMappedMemory::setConnectionField(int socket, unsigned index, const BitField& field, uint64_t value) {
    m_scratch = getConnectionData(socket, index);
    field.set(m_scratch, value);
    setConnectionData(socket, index, m_scratch);
}

// The index must lie outside both windows: the old word is read from m_entries, whereas setData
// would store a windowed entry into the selected socket.
void TOEMappedMemory::setField(unsigned index, const BitField& field, uint64_t value) {
    m_scratch = m_entries.at(index);
    field.set(m_scratch, value);
    setData(index, m_scratch);
}

SocketWords& TOEMappedMemory::getOrAddConnectionData(int socket) {
    const auto found = m_sockets.find(socket);
    if (found != m_sockets.end()) return *found->second;
    initConnectionData(socket);
    return *m_sockets[socket];
}

const SocketWords& TOEMappedMemory::findConnectionData(int socket) const {
    const auto found = m_sockets.find(socket);
    if (found != m_sockets.end()) return *found->second;
    // A host may poll every socket number; words that nothing has written are shared rather than made for each.
    struct InitialWords : SocketWords {};
    return immortal<const InitialWords>();
}

// Replaces words that the socket already has, which leaves earlier references to them dangling.
void TOEMappedMemory::initConnectionData(int socket) {
    m_sockets[socket] = std::make_unique<SocketWords>();
}

int TOEMappedMemory::getSelectorForEntry(unsigned entry) const {
    if (toe::isInWindow(entry)) return static_cast<int>(toe::kWindowSocket.of(m_entries[toe::kWindowSelector]));
    if (toe::isInSecondWindow(entry)) {
        // The cast makes the number signed: a selector of 0xFFFFFFFF gives -1, and the callers
        // then use the memory's own entry.
        return static_cast<int32_t>(toe::kSecondWindowSocket.of(m_entries[toe::kSecondWindowSelector]));
    }
    return -1;
}

// Sockets below kSocketsPerStatusWord use the bit of their own number in the low word; the next
// socket has bit 0 of the high word. Numbers outside the two words are ignored.
void TOEMappedMemory::setStateChange(int socket, bool value) {
    if (socket < 0 || socket >= toe::kSocketsWithStatus) return;
    const bool low = socket < toe::kSocketsPerStatusWord;
    Data& status = ownEntry(low ? toe::kInterruptStatusLow : toe::kInterruptStatusHigh);
    status.set_bit(low ? socket : socket - toe::kSocketsPerStatusWord, value);
}

void TOEMappedMemory::initGlobalData() {
    // initIdentity ends with m_quiet false, so it must run before the flag is raised here; called
    // later, it would let the address writes reach the commands.
    initIdentity();
    m_quiet = true;
    setField(toe::kOwnAddress, toe::kAddress, 0);
    setField(toe::kOwnMacLow, toe::kMacHalf, 0);
    setField(toe::kOwnMacHigh, toe::kMacHalf, 0);
    m_quiet = false;
}

void TOEMappedMemory::initIdentity() {
    m_quiet = true;
    setField(toe::kIdentity, toe::kIdentityHigh, toe::kIdentityHighValue);
    setField(toe::kIdentity, toe::kIdentityLow, toe::kIdentityLowValue);
    m_quiet = false;
}

void TOEMappedMemory::checkIndex(unsigned index) const {
    if (index >= getDepth()) VELSIM_THROW("Tried to access out-range mapped memory element %1%", index);
}

// A status bit is cleared by flipping its toggle bit, in either direction. With toggles 0101
// before and 0110 after, the difference is 0011, and a status of 0111 becomes 0100.
void TOEMappedMemory::clearStateChange(const Data& oldToggles, const Data& newToggles, bool low) {
    const uint64_t inverted = toe::kToggles.of(oldToggles) ^ toe::kToggles.of(newToggles);
    Data& status = ownEntry(low ? toe::kInterruptStatusLow : toe::kInterruptStatusHigh);
    toe::kToggles.set(status, toe::kToggles.of(status) & ~inverted);
}

void TOEMappedMemory::applyToggles(unsigned index, const Data& newToggles) {
    if (isToggleEntry(index)) clearStateChange(m_entries[index], newToggles, index == toe::kInterruptToggleLow);
}

void TOEMappedMemory::checkForEvents(unsigned entry) {
    if (!m_quiet && toe::isEvent(entry)) m_owner.dispatchMappedMemoryEvents();
}

}  // namespace vadarovozu
