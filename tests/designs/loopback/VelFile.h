#pragma once

#include <string>

#include "host/DesignDescription.h"
#include "host/PCIeBlocks.h"

namespace tarquelsim {

/// Sends each stream from the host straight back under the same number: 0 has 64-bit words, and 1 has 128-bit words.
class VelFile : public vadarovozu::DesignDescription {
public:
    explicit VelFile(const std::string&) {
        addLoop<vadarovozu::PCIePushSourceSync, vadarovozu::PCIePushSinkSync>(0);
        addLoop<vadarovozu::PCIePushSourceSyncVel4, vadarovozu::PCIePushSinkSyncVel3>(1);
    }

private:
    template <class Source, class Sink>
    void addLoop(int stream) {
        auto& source = add<Source>("from_host_" + std::to_string(stream));
        auto& sink = add<Sink>("to_host_" + std::to_string(stream));
        source.connectPushOutput(0, sink, 0);
        addFromHostStream(stream, source);
        addToHostStream(stream, sink);
    }
};

}  // namespace tarquelsim
