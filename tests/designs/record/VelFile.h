#pragma once

#include <filesystem>
#include <string>

#include "blocks/FileSink.h"
#include "host/DesignDescription.h"
#include "host/PCIeBlocks.h"

namespace tarquelsim {

/// Writes the 64-bit words of stream 0 from the host to the raw word file "<name>output.raw" in the directory for
/// temporary files, where the name is the simulation's.
class VelFile : public vadarovozu::DesignDescription {
public:
    static constexpr unsigned kWordBits = 64;

    explicit VelFile(const std::string& name) {
        using namespace vadarovozu;
        auto& source = add<PCIePushSourceSync>("from_host_0");
        auto& sink = add<FilePushSink>("sink", outputOf(name), kWordBits, 0);
        source.connectPushOutput("from_host_0", sink, "input");
        addFromHostStream(0, source);
    }

    static std::string outputOf(const std::string& name) {
        return std::filesystem::temp_directory_path() / (name + "output.raw");
    }
};

}  // namespace tarquelsim
