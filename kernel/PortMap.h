#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/Ports.h"

namespace vadarovozu {

/// A map from port number to `T`, for the hot path: ports count from 0, so a look-up is an index. An entry stays where
/// it is while the map lives, so a kernel may keep a reference to it.
template <class T>
class PortMap {
public:
    /// Invalidates what `find` has returned for the same port.
    void insert(t_port_number port, T value) {
        if (port >= m_slots.size()) m_slots.resize(size_t{port} + 1);
        m_slots[port] = std::make_unique<T>(std::move(value));
    }

    /// `end()` for a port that has no entry.
    T* find(t_port_number port) { return port < m_slots.size() ? m_slots[port].get() : nullptr; }
    const T* find(t_port_number port) const { return port < m_slots.size() ? m_slots[port].get() : nullptr; }
    const T* end() const { return nullptr; }

    template <class Action>
    void forEach(Action action) {
        for (const std::unique_ptr<T>& slot : m_slots) {
            if (slot) action(*slot);
        }
    }

private:
    std::vector<std::unique_ptr<T>> m_slots;
};

}  // namespace vadarovozu
