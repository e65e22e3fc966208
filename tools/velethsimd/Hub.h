#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/velethsimd/Descriptor.h"
#include "tools/velethsimd/Options.h"

namespace velethsimd {

/// Passes every frame that one port sends to all the others. The ports are the simulations that have connected to the
/// listening sockets, and the TAP device if there is one.
///
/// Nothing waits for a port: a frame for which a port has no room is lost for that port alone, as on a busy link, so a
/// port that stops reading holds up nobody.
class Hub {
public:
    /// Listens under every name, and opens the device. Throws `std::system_error`.
    explicit Hub(const Options& options);

    /// Forwards frames until SIGINT or SIGTERM, which the constructor has blocked so that they wait to be read here.
    void run();

private:
    struct Port {
        Descriptor descriptor;
        std::string name;  // Of the socket it came by, or of the device.
        bool isDevice;
        bool left = false;
    };

    void accept(size_t listener);
    /// Reads one frame from the port, and offers it to all the others.
    void forwardFrom(Port& from);
    void deliver(Port& to, const uint8_t* frame, size_t size);
    void forgetPortsThatLeft();

    Descriptor m_signals;
    std::vector<Descriptor> m_listeners;
    std::vector<std::string> m_names;  // Of the listeners, in their order.
    std::vector<Port> m_ports;
    std::vector<uint8_t> m_frame;
};

}  // namespace velethsimd
