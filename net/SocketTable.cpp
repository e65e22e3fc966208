#include "net/SocketTable.h"

#include "core/SimException.h"

namespace vadarovozu {

TCPConnection& SocketTable::getOrAdd(int socket) {
    std::unique_ptr<TCPConnection>& connection = m_connections[socket];
    if (!connection) connection = std::make_unique<TCPConnection>(m_owner, socket);
    return *connection;
}

TCPConnection& SocketTable::get(int socket) const {
    TCPConnection* connection = find(socket);
    if (!connection) VELSIM_THROW("Selected undefined socket %1%", socket);
    return *connection;
}

TCPConnection* SocketTable::find(int socket) const {
    const auto found = m_connections.find(socket);
    return found == m_connections.end() ? nullptr : found->second.get();
}

void SocketTable::resetAll() {
    for (auto& [socket, connection] : m_connections) connection->reset();
    m_connections.clear();
}

void SocketTable::afterStackInput() {
    for (auto& [socket, connection] : m_connections) connection->afterStackInput();
}

void SocketTable::followUp() {
    for (auto& [socket, connection] : m_connections) connection->followUp();
}

}  // namespace vadarovozu
