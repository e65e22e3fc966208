#include <stdexcept>

#include "bench/Figure.h"
#include "core/CycleStepper.h"
#include "design/VelFile.h"

namespace vadarovozu::bench {
namespace {

/// Both phases of every block of the shipped design, while its kernel counts towards a limit that it never reaches.
const Workload kComputingCycle("computing-cycle", [](benchmark::State& state) {
    tarquelsim::VelFile description("bench");
    const ManagerBlock& kernel = description.getBlock("BrightnessKernel");
    const MappedRegisterPtr limit = kernel.getMappedReg("run_cycle_count");
    limit->setData(~limit->getData());

    CycleStepper stepper(*description.getManagerDesign());
    stepper.initialState();
    while (state.KeepRunning()) stepper.runCycle();

    if (kernel.getMappedReg("current_run_cycle_count")->getData().toInt64() != state.iterations() - 1) {
        throw std::runtime_error("the kernel did not compute in every cycle");
    }
});

const Figure kFigures[] = {
    {"design: computing cycle", "instructions", atMost(600), [] { return kComputingCycle.instructions(); }},
    {"design: computing cycle, heap", "allocations", atMost(0), [] { return kComputingCycle.allocations(); }},
};

}  // namespace
}  // namespace vadarovozu::bench
