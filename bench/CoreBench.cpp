/*
 * Times a host's read of a mapped register through the design runner, once while the design's only
 * block reports activity in each cycle and once while it reports none. Both times are divided by
 * that of starting and joining an empty thread, which makes the figures depend less on the speed
 * of the machine.
 */
#include <thread>

#include "bench/Figure.h"
#include "core/ManagerDesignRunnerSync.h"

namespace vadarovozu::bench {
namespace {

/// A register in a block that is either always active or never.
class RegisterBlock : public ManagerBlockSync {
public:
    explicit RegisterBlock(bool busy) : ManagerBlockSync("block"), m_busy(busy) {
        registerMappedRegister("value", Data(32, 42))->assignAddress(0);
    }

    void reset() override {}
    // The result alone sets the two workloads apart: the block does no other work in a cycle.
    bool runCycle() override { return m_busy; }

private:
    const bool m_busy;
};

void readRegister(benchmark::State& state, bool busy) {
    RegisterBlock block(busy);
    ManagerDesignSync design;
    design.addBlock(block);
    // Declared last and so destroyed first, while the design and the block that it runs still
    // exist.
    ManagerDesignRunnerSync runner(design);
    while (state.KeepRunning()) benchmark::DoNotOptimize(runner.getMappedElement(0));
}

const Workload kBareThread("bare-thread", [](benchmark::State& state) {
    while (state.KeepRunning()) std::thread([] {}).join();
});
const Workload kIdleRead("idle-read", [](benchmark::State& state) { readRegister(state, false); });
const Workload kBusyRead("busy-read", [](benchmark::State& state) { readRegister(state, true); });

const Figure kFigures[] = {
    {"core: host read, idle design", "x thread start and join", atMost(3),
     [] { return kIdleRead.seconds() / kBareThread.seconds(); }},
    {"core: host read, busy design", "x thread start and join", atMost(3),
     [] { return kBusyRead.seconds() / kBareThread.seconds(); }},
};

}  // namespace
}  // namespace vadarovozu::bench
