#pragma once

#include <vector>

#include "core/DynamicVarUInt.h"
#include "net/ControlMap.h"

namespace vadarovozu {

/// The words of one socket in the control memory: only the entries that its windows show, all 0 at first.
class SocketWords {
public:
    SocketWords();

    /// Whether the entry is one of a socket's own.
    static bool holds(unsigned entry) { return toe::isInWindow(entry) || toe::isInSecondWindow(entry); }

    /// The entry, which `holds` must accept.
    Data& at(unsigned entry) { return m_entries[slotOf(entry)]; }
    const Data& at(unsigned entry) const { return m_entries[slotOf(entry)]; }

private:
    static unsigned slotOf(unsigned entry);

    std::vector<Data> m_entries;
};

}  // namespace vadarovozu
