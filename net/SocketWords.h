#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/DynamicVarUInt.h"
#include "net/ControlMap.h"

namespace vadarovozu {

/// The words of one socket in the control memory: only the entries that its windows show, all 0 at first.
///
/// Only the words that are not 0 take memory, some hundred bytes each, so that a host may give words to many
/// sockets.
class SocketWords {
public:
    /// Whether the entry is one of a socket's own.
    static bool holds(unsigned entry) { return toe::isInWindow(entry) || toe::isInSecondWindow(entry); }

    /// The entry, which `holds` must accept.
    const Data& at(unsigned entry) const;
    /// Replaces the entry, which `holds` must accept, with a word of the control memory's width.
    void store(unsigned entry, const Data& value);

    /// The word that every entry holds until it is written.
    static const Data& initial();

private:
    using Entry = std::pair<uint16_t, Data>;

    std::vector<Entry>::const_iterator find(unsigned entry) const;

    std::vector<Entry> m_entries;  ///< The words that are not 0, by entry.
};

}  // namespace vadarovozu
