#pragma once

#include <cstdint>
#include <string>

#include "blocks/Fifos.h"
#include "host/DesignDescription.h"
#include "net/Ethernet.h"
#include "net/FrameWord.h"
#include "net/SocketDataWord.h"
#include "net/TCPSync.h"

namespace tarquelsim {

/// An offload engine on one network port, whose kernels send every packet that a socket receives straight back on
/// that socket. The port's daemon listens on "<simulation name>_port_ethsocket".
class VelFile : public vadarovozu::DesignDescription {
public:
    static constexpr uint32_t kControlMemoryAddress = 0x40000;
    static constexpr uint32_t kMacMemoryAddress = 0x20000;

    explicit VelFile(const std::string& name) {
        using namespace vadarovozu;
        auto& port = add<Ethernet>("eth", name, "eth", "port", true, true);
        auto& toNetwork = add<FifoPushToPullSync>("to_network", false, 16, frame_word::kWidth);
        auto& engine = add<TCPSync>("toe", TCPSync::rxFramed);
        auto& echo = add<FifoPushToPushSync>("echo", false, 16, socket_data_word::kWidth);
        // Frames for an upstream user, which this design has not: they wait there and are missed.
        auto& upstream = add<FifoPushToPullSync>("upstream", false, 1, frame_word::kWideWidth);

        engine.addRxOutput("rx", 0);
        port.connectPushOutput("rx", engine, "net_mac_rx");
        engine.connectPushOutput("net_mac_tx", toNetwork, "input");
        port.connectPullInput("tx", toNetwork, "output");
        engine.connectPushOutput("rx", echo, "input");
        echo.connectPushOutput("output", engine, "tx");
        engine.connectPushOutput("up_mac_rx", upstream, "input");

        getManagerDesign()->assignMappedMemoryAddress(kControlMemoryAddress, "toe.toe_host_if");
        getManagerDesign()->assignMappedMemoryAddress(kMacMemoryAddress, "eth.eth_MAC");
    }
};

}  // namespace tarquelsim
