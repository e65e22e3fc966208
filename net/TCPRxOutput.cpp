/*
 * Packets of several connections share one queue, and the head leaves a word at a time. m_position
 * counts the sent bytes of the head alone, so it goes back to 0 whenever the head is finished or
 * dropped. The generation taken at queueing travels with the bytes, so their later confirmation
 * names the control block they came from.
 */
#include "net/TCPRxOutput.h"

#include <algorithm>

#include "net/SocketDataWord.h"
#include "net/TCPConnection.h"

namespace vadarovozu {

TCPRxOutput::TCPRxOutput(PushSourceSync& block, t_port_number output)
    : m_block(block), m_output(output), m_word(socket_data_word::kWidth) {}

void TCPRxOutput::enquePacket(TCPConnection& connection, RxBytes data, int confirmed) {
    if (data.empty()) return;
    m_queue.push_back({.connection = &connection,
                       .generation = connection.getGeneration(),
                       .data = std::move(data),
                       .confirmed = confirmed});
}

bool TCPRxOutput::hasInFlightPacket(const TCPConnection& connection) const {
    return !m_queue.empty() && m_queue.front().connection == &connection && m_position != 0;
}

void TCPRxOutput::clearPackets(const TCPConnection& connection, bool keepHead) {
    if (m_queue.empty()) return;
    // Another connection's head always stays, and with it m_position.
    const bool keepsFront = keepHead || m_queue.front().connection != &connection;
    const auto ofConnection = [&](const QueuedPacket& packet) { return packet.connection == &connection; };
    m_queue.erase(std::remove_if(m_queue.begin() + (keepsFront ? 1 : 0), m_queue.end(), ofConnection), m_queue.end());
    if (!keepsFront) m_position = 0;
}

void TCPRxOutput::reset() {
    m_queue.clear();
    m_position = 0;
}

bool TCPRxOutput::runCycle() {
    if (m_queue.empty() || m_block.isPushOutputStalled(m_output)) return false;
    QueuedPacket& packet = m_queue.front();
    const SocketDataWord word = SocketDataWord::from(packet.connection->getSocket(), packet.data.data(),
                                                     static_cast<int>(packet.data.size()), m_position);
    word.into(m_word);
    m_block.pushOutput(m_output, m_word);

    // Only bytes past the confirmed prefix count. With 32 bytes sent, a word of 32 and 50
    // confirmed, 64 - 50 = 14 remain; a word wholly inside the prefix gives zero or less.
    const int unconfirmed = m_position + word.count - std::max(m_position, packet.confirmed);
    if (unconfirmed > 0) packet.connection->simConfirmReceived(unconfirmed, packet.generation);
    if (word.last) {
        m_queue.pop_front();
        m_position = 0;
    } else {
        m_position += word.count;
    }
    return true;
}

}  // namespace vadarovozu
