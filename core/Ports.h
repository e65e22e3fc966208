#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What push and pull ports have in common.
//
// A cycle has two phases. In the first, every connection completes the transfer that was begun in the cycle before and
// then samples its flags. In the second, every block runs, sees only those flags, and begins at most one transfer per
// port. So what a block sees does not depend on the order in which the blocks run.
//
// A block derives from each side that it has. The sides share `ManagerBlockSync` as a virtual base, so it is the most
// derived class that gives the name.

namespace vadarovozu {

/// Counts from 0 in the order of registration, separately for push and pull, inputs and outputs.
using t_port_number = uint32_t;

/// One link between two ports, shared by its two ends.
class Connection {
public:
    /// A new connection between the same ports, in the same state.
    virtual std::shared_ptr<Connection> clone() const = 0;

protected:
    Connection() = default;
    Connection(const Connection&) = default;
    ~Connection() = default;
};

/// Names the connection that a connect call made. Valid while either of its blocks lives.
struct t_connection_handle {
    Connection* connection;
};

/// The ports on one side of a block: their names and their connections.
template <class Link>
class PortTable {
public:
    using Links = std::vector<std::shared_ptr<Link>>;

    /// An unnamed port is listed as "anon_input", whichever way it points.
    t_port_number add(const std::string& name) {
        m_names.push_back(name.empty() ? "anon_input" : name);
        return static_cast<t_port_number>(m_names.size() - 1);
    }

    /// Empty for a port that does not exist.
    std::string nameOf(t_port_number port) const { return port < m_names.size() ? m_names[port] : ""; }

    std::optional<t_port_number> find(const std::string& name) const {
        const auto found = std::find(m_names.begin(), m_names.end(), name);
        if (found == m_names.end()) return std::nullopt;
        return static_cast<t_port_number>(found - m_names.begin());
    }

    /// By port number, null where unconnected. Empty until the first connect call: a side that nobody has tried to
    /// connect is left alone, while one that is connected only in part is a mistake.
    const Links& links() const { return m_links; }

    /// The same with a slot for every port, to connect one.
    Links& slots() {
        m_links.resize(m_names.size());
        return m_links;
    }

    /// Null for a port that is unconnected or does not exist.
    Link* linkOf(t_port_number port) const { return port < m_links.size() ? m_links[port].get() : nullptr; }

private:
    Links m_links;
    std::vector<std::string> m_names;
};

}  // namespace vadarovozu
