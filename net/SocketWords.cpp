#include "net/SocketWords.h"

#include <algorithm>

#include "core/Assertion.h"
#include "core/Immortal.h"

namespace vadarovozu {
namespace {

bool entryBefore(const std::pair<uint16_t, Data>& slot, unsigned entry) {
    return slot.first < entry;
}

}  // namespace

const Data& SocketWords::initial() {
    struct InitialWord : Data {
        InitialWord() : Data(toe::kWidth) {}
    };
    return immortal<const InitialWord>();
}

std::vector<SocketWords::Entry>::const_iterator SocketWords::find(unsigned entry) const {
    VELSIM_ASSERT(holds(entry));
    return std::lower_bound(m_entries.begin(), m_entries.end(), entry, entryBefore);
}

const Data& SocketWords::at(unsigned entry) const {
    const auto found = find(entry);
    return found != m_entries.end() && found->first == entry ? found->second : initial();
}

void SocketWords::store(unsigned entry, const Data& value) {
    VELSIM_ASSERT(value.size() == toe::kWidth);
    const auto at = m_entries.begin() + (find(entry) - m_entries.begin());
    const bool present = at != m_entries.end() && at->first == entry;
    if (value == initial()) {
        if (present) m_entries.erase(at);
    } else if (present) {
        at->second = value;
    } else {
        m_entries.emplace(at, static_cast<uint16_t>(entry), value);
    }
}

}  // namespace vadarovozu
