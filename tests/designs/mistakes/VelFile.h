#pragma once

#include <string>

#include "host/DesignDescription.h"
#include "host/PCIeBlocks.h"
#include "kernel/KernelManagerBlockSync.h"

namespace tarquelsim {

/// A kernel with two outputs and two registers, which computes nothing.
class TwoOutputKernel : public vadarovozu::KernelManagerBlockSync {
public:
    explicit TwoOutputKernel(const std::string& name)
        : ManagerBlockSync(name), KernelManagerBlockSync(name, 1, 0, 0, 0, "", 1) {
        registerOutput("o", 0);
        registerOutput("f", 1);
        setupMappedRegister("placed", 32)->setData(vadarovozu::Data(32, 0x12345678));
        setupMappedRegister("unplaced", 32)->setData(vadarovozu::Data(32, 0xFFFFFFFF));
    }

private:
    void runComputationCycle() override {}
    void resetComputation() override {}
    void resetComputationAfterFlush() override {}
    int getFlushLevelStart() override { return 0; }
};

/// Mistakes that a design writer makes on the first day. Its kernel's register "unplaced" gets no address; and, for a
/// simulation whose name ends in "unconnected", the kernel's output "f" is left unconnected beside "o".
class VelFile : public vadarovozu::DesignDescription {
public:
    explicit VelFile(const std::string& name) {
        auto& kernel = add<TwoOutputKernel>("kernel");
        auto& o = add<vadarovozu::PCIePushSinkSync>("o");
        kernel.connectPushOutput("o", o, "o");
        addToHostStream(0, o);
        if (!name.ends_with("unconnected")) {
            auto& f = add<vadarovozu::PCIePushSinkSync>("f");
            kernel.connectPushOutput("f", f, "f");
            addToHostStream(1, f);
        }
        getManagerDesign()->assignMappedRegisterAddress(0, "kernel.placed");
    }
};

}  // namespace tarquelsim
