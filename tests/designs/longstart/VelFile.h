#pragma once

#include <string>

#include "design/BrightnessKernel.h"
#include "host/DesignDescription.h"

namespace tarquelsim {

/// Counts like the shipped design, but its first run, from start-up on, has a limit too high to reach: so a host's
/// writes always find the kernel counting.
class VelFile : public vadarovozu::DesignDescription {
public:
    explicit VelFile(const std::string&) {
        auto& kernel = add<vadarovozu::BrightnessKernel>("kernel");
        kernel.getMappedReg("run_cycle_count")->setData(vadarovozu::Data(48, uint64_t{1} << 47));
        getManagerDesign()->assignMappedRegisterAddress(0, "kernel.run_cycle_count");
        getManagerDesign()->assignMappedRegisterAddress(6, "kernel.current_run_cycle_count");
        for (const char* name : {"CHAIN_LENGTH", "APP_ID", "REV_ID"}) setParam(name, 0);
    }
};

}  // namespace tarquelsim
