#pragma once

#include <string>

#include "blocks/DualAspectMux.h"
#include "blocks/DualAspectReg.h"
#include "blocks/Fifos.h"
#include "blocks/FileSink.h"
#include "blocks/FileSource.h"
#include "blocks/SimTerminator.h"
#include "blocks/StreamStatus.h"
#include "host/DesignDescription.h"

namespace tarquelsim {

/// Copies the raw word file "<name>input.raw" to "<name>output.raw", where the name is the simulation's, and halts
/// once the copy is complete. The 62-bit words go through the FIFO in pairs, and a last word without a partner is left
/// out.
class VelFile : public vadarovozu::DesignDescription {
public:
    static constexpr unsigned kWordBits = 62;
    static constexpr unsigned kPair = 2;

    explicit VelFile(const std::string& name) {
        using namespace vadarovozu;
        auto& source = add<FilePullSource>("source", name + "input.raw", kWordBits);
        auto& gather = add<DualAspectRegSync>("gather", kWordBits, kPair);
        auto& fifo = add<FifoPullToPullSync>("fifo", false, 4, kWordBits * kPair);
        auto& split = add<DualAspectMuxSync>("split", kWordBits, kPair);
        auto& monitor = add<PushStreamStatusSync>("monitor", 16, 64);
        auto& sink = add<FilePushSink>("sink", name + "output.raw", kWordBits, 0);
        gather.connectPullInput("input", source, "output");
        fifo.connectPullInput("input", gather, "output");
        split.connectPullInput("input", fifo, "output");
        split.connectPushOutput("output", monitor, "input");
        monitor.connectPushOutput("output", sink, "input");
        add<SimTerminator>("terminator").addFileSink(&sink);
    }
};

}  // namespace tarquelsim
