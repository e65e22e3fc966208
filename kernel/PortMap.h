#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/Ports.h"

namespace vadarovozu {

/// A map from port number to `T`, for the hot path: ports count from 0, so a look-up is an index.
template <class T>
class PortMap {
public:
    /// Invalidates what `find` has returned.
    void insert(t_port_number port, T value) {
        if (port >= m_slots.size()) m_slots.resize(size_t{port} + 1);
        m_slots[port].emplace(std::move(value));
    }

    /// `end()` for a port that has no entry.
    T* find(t_port_number port) { return contains(port) ? &*m_slots[port] : nullptr; }
    const T* find(t_port_number port) const { return contains(port) ? &*m_slots[port] : nullptr; }
    const T* end() const { return nullptr; }

    template <class Action>
    void forEach(Action action) {
        for (std::optional<T>& slot : m_slots) {
            if (slot) action(*slot);
        }
    }

private:
    bool contains(t_port_number port) const { return port < m_slots.size() && m_slots[port]; }

    std::vector<std::optional<T>> m_slots;
};

}  // namespace vadarovozu
