#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <thread>

#include "bench/Figure.h"
#include "core/CycleStepper.h"
#include "design/VelFile.h"
#include "tests/support/Simulation.h"

namespace vadarovozu::bench {
namespace {

/// Both phases of every block of the shipped design, while its kernel counts towards a limit that it never reaches:
/// what the simulation thread does in each cycle of `velsimhost`'s run, but for its test of a request to stop.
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

using Clock = std::chrono::steady_clock;

constexpr int kManyUnits = 8;
constexpr std::chrono::milliseconds kWindow(200);
constexpr int kRounds = 5;

/// A handle of the shipped design, whose kernel counts its cycles towards a limit that it never reaches.
class CountingHandle {
public:
    CountingHandle() {
        m_simulation.writeRegister(kLimitAddress, kCounterBytes, kNoLimit);
        m_simulation.reset();
    }

    uint64_t count() const { return m_simulation.readRegister(kCountAddress, kCounterBytes); }

private:
    static constexpr int kLimitAddress = 0;
    static constexpr int kCountAddress = 6;
    static constexpr unsigned kCounterBytes = 6;
    static constexpr uint64_t kNoLimit = (uint64_t{1} << 8 * kCounterBytes) - 1;

    const test::Simulation m_simulation{"velsim"};
};

/// A thread that only counts: how many of them run at full speed at once shows what the machine allows.
class CountingThread {
public:
    uint64_t count() const { return m_count.load(std::memory_order_relaxed); }

private:
    alignas(64) std::atomic<uint64_t> m_count = 0;  // Alone in its cache line, so that the threads do not meet.
    std::jthread m_thread{[this](const std::stop_token& stop) {
        while (!stop.stop_requested())
            m_count.store(m_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }};
};

/// What `units` of a kind count together in a second.
template <class Unit>
double countsPerSecond(int units) {
    const std::deque<Unit> running(units);
    const auto total = [&] {
        uint64_t sum = 0;
        for (const Unit& unit : running) sum += unit.count();
        return sum;
    };
    const Clock::time_point start = Clock::now();
    const uint64_t before = total();
    std::this_thread::sleep_for(kWindow);
    const uint64_t counted = total() - before;
    return static_cast<double>(counted) / std::chrono::duration<double>(Clock::now() - start).count();
}

/// The machine is noisy: one and many take turns, and each keeps its best.
template <class Unit>
double speedUpOfMany() {
    double one = 0;
    double many = 0;
    for (int round = 0; round < kRounds; ++round) {
        one = std::max(one, countsPerSecond<Unit>(1));
        many = std::max(many, countsPerSecond<Unit>(kManyUnits));
    }
    return many / one;
}

/// Measured once, for the rows that show it and the one that compares.
double handlesSpeedUp() {
    static const double speedUp = speedUpOfMany<CountingHandle>();
    return speedUp;
}
double threadsSpeedUp() {
    static const double speedUp = speedUpOfMany<CountingThread>();
    return speedUp;
}

const Figure kFigures[] = {
    {"design: computing cycle, as in velsimhost", "instructions", atMost(200),
     [] { return kComputingCycle.instructions(); }},
    {"design: computing cycle, heap", "allocations", atMost(0), [] { return kComputingCycle.allocations(); }},
    {"design: cycle rate of 8 handles at once", "x that of 1", atLeast(6), handlesSpeedUp},
    {"design: count rate of 8 plain counting threads at once", "x that of 1", kNoTarget, threadsSpeedUp},
    // Simulations share nothing in a cycle, so they should gain from more cores as much as anything can.
    {"design: speed-up of 8 handles, against 8 counting threads'", "x", atLeast(0.9),
     [] { return handlesSpeedUp() / threadsSpeedUp(); }},
};

}  // namespace
}  // namespace vadarovozu::bench
