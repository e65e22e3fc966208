/*
 * Builds a design from a counting kernel and a watchdog, with the kernel's two registers placed
 * back to back for the host.
 */
#pragma once

#include <string>

#include "core/WatchdogSync.h"
#include "design/BrightnessKernel.h"
#include "host/DesignDescription.h"

namespace tarquelsim {

/// Counts like the shipped design, but fails 10000 cycles after a reset.
class VelFile : public vadarovozu::DesignDescription {
public:
    explicit VelFile(const std::string&) {
        add<vadarovozu::BrightnessKernel>("kernel");
        add<vadarovozu::WatchdogSync>("watchdog", 10000);
        getManagerDesign()->assignMappedRegisterAddress(0, "kernel.run_cycle_count");
        // The limit at 0 is 48 bits wide, which is six bytes, so the count starts at 6.
        getManagerDesign()->assignMappedRegisterAddress(6, "kernel.current_run_cycle_count");
        for (const char* name : {"CHAIN_LENGTH", "APP_ID", "REV_ID"}) setParam(name, 0);
    }
};

}  // namespace tarquelsim
