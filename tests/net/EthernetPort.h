#pragma once

#include <string>
#include <vector>

#include "net/Ethernet.h"
#include "tests/net/SeqPacketLink.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {

/// An `Ethernet` block between a feeder of its "tx" and a collector of its "rx", connected to the daemon's socket
/// "<name>_port_ethsocket".
class EthernetPort : public TestDesign {
public:
    static std::string socketName(const std::string& name) { return name + "_port_ethsocket"; }

    explicit EthernetPort(const std::string& name, bool txEnable = true, bool rxEnable = true);

    /// Steps until the block has taken the whole frame from "tx", and so sent it.
    void send(const Frame& frame);

    /// The frames that have arrived whole, checking the words of each. Takes them from the collector.
    std::vector<Frame> takeFrames();

    /// Steps until a frame arrives, and takes it; fails the test if none comes in time.
    Frame awaitFrame();

    PullFeeder& feeder;
    Ethernet& ethernet;
    PushCollector& collector;
};

}  // namespace vadarovozu::test
