#pragma once

#include <map>
#include <memory>

#include "net/TCPConnection.h"

namespace vadarovozu {

class TCPSync;

/// The offload engine's connections by socket number. A socket's connection lives from its first command until the
/// engine's reset, and keeps its decoder from one use of the socket to the next.
class SocketTable {
public:
    explicit SocketTable(TCPSync& owner) : m_owner(owner) {}

    TCPConnection& getOrAdd(int socket);
    /// Throws "Selected undefined socket".
    TCPConnection& get(int socket) const;
    /// Null if the socket has none.
    TCPConnection* find(int socket) const;

    /// Aborts every connection, without a reset segment, in ascending order, and forgets them.
    void resetAll();

    void afterStackInput();
    void followUp();

private:
    TCPSync& m_owner;
    std::map<int, std::unique_ptr<TCPConnection>> m_connections;
};

}  // namespace vadarovozu
