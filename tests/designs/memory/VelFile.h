#pragma once

#include <cstdint>
#include <iterator>
#include <string>

#include "blocks/Fifos.h"
#include "host/DesignDescription.h"
#include "host/PCIeBlocks.h"
#include "memory/AddressGeneratorSync.h"
#include "memory/MemoryControllerConfig.h"
#include "memory/MemoryControllerPro.h"
#include "memory/MemoryProxies.h"

namespace tarquelsim {

/// Writes stream 0 from the host into the DRAM and reads it back into stream 0 to the host, 128-bit words each, on a
/// second-generation board. Each direction has a linear address generator of its own: "writer" for group "writes",
/// "reader" for group "reads". Their registers "_Addr_En", "_CmdSize", "_BlockSize_X", "_Wrap_X", "_Start_X_Addr" and
/// "_Offset_0" are at 0, 1, 4, 8, 12 and 16 for the writer, and 32 on for the reader; the controller's registers follow
/// from 64. The last command of each walk interrupts the host.
class VelFile : public vadarovozu::DesignDescription {
public:
    static constexpr unsigned kWordBits = 128;
    static constexpr uint32_t kWriterRegisters = 0;
    static constexpr uint32_t kReaderRegisters = 32;
    static constexpr uint32_t kControllerRegisters = 64;

    explicit VelFile(const std::string&) {
        using namespace vadarovozu;
        const MemoryControllerConfigPtr configuration = MemoryControllerConfig::getVel2Config(0, 64, 0, 0);
        auto& controller = add<MemoryControllerPro>(MemoryControllerPro::kDefaultName, configuration, true);

        auto& fromHost = add<PCIePushSourceSyncVel4>("from_host_0");
        auto& toDram = add<MemoryProxyPushSinkSync>("to_dram");
        toDram.setup("to_dram", &controller, "writes", kWordBits);
        fromHost.connectPushOutput(0, toDram, 0);
        addGenerator("writer", configuration, controller, "writes", kWriterRegisters);

        auto& fromDram = add<MemoryProxyPullSourceSync>("from_dram");
        fromDram.setup("from_dram", &controller, "reads", kWordBits);
        auto& buffer = add<FifoPullToPushSync>("to_host_buffer", false, 2, kWordBits);
        buffer.connectPullInput(0, fromDram, 0);
        auto& toHost = add<PCIePushSinkSyncVel3>("to_host_0");
        buffer.connectPushOutput(0, toHost, 0);
        addGenerator("reader", configuration, controller, "reads", kReaderRegisters);

        controller.streamsFinalise();
        const char* const controllerRegisters[] = {
            "MemoryControllerPro_phy_init_done", "MemoryControllerPro_Int_Enable_AND",
            "MemoryControllerPro_Int_Disable_OR", "MemoryControllerPro_Arb_Control"};
        for (uint32_t i = 0; i < std::size(controllerRegisters); ++i) {
            getManagerDesign()->assignMappedRegisterAddress(kControllerRegisters + i,
                                                            controller.getName() + "." + controllerRegisters[i]);
        }
        addFromHostStream(0, fromHost);
        addToHostStream(0, toHost);
    }

private:
    void addGenerator(const std::string& name, const vadarovozu::MemoryControllerConfigPtr& configuration,
                      vadarovozu::MemoryControllerPro& controller, const std::string& group, uint32_t registers) {
        auto& generator = add<vadarovozu::AddressGeneratorSync>(name, 1, configuration, vadarovozu::LINEAR1D);
        generator.connectPushOutput(0, *controller.getCommandStream(group), 0);
        const char* const names[] = {"_Addr_En", "_CmdSize", "_BlockSize_X", "_Wrap_X", "_Start_X_Addr", "_Offset_0"};
        const uint32_t offsets[] = {0, 1, 4, 8, 12, 16};
        for (size_t i = 0; i < std::size(names); ++i) {
            getManagerDesign()->assignMappedRegisterAddress(registers + offsets[i], name + "." + names[i]);
        }
    }
};

}  // namespace tarquelsim
