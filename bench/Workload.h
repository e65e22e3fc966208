#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

namespace vadarovozu::bench {

/// A piece of work that can be repeated, and the ways to measure one repetition. Define each at namespace scope.
///
/// The body is an ordinary Google Benchmark function. Work that is done in one go, such as a number of cycles on the
/// runner's thread, is written as `while (state.KeepRunningBatch(state.max_iterations))`. A body that finds its result
/// wrong throws.
class Workload {
public:
    using Body = std::function<void(benchmark::State&)>;

    Workload(std::string name, Body body);

    /// Elapsed time: the best of several runs. Machines are noisy, so compare it only with another of the same run.
    double seconds() const;

    // These take the difference of a run of `iterations` and one twice as long, which cancels set-up and warm-up.

    /// Counted by callgrind, over all threads.
    double instructions(int64_t iterations = 20'000) const;
    /// Calls of `operator new`, the library's included.
    double allocations(int64_t iterations = 20'000) const;
    /// The most memory that a process of its own held at once while it ran the work, start-up included.
    double peakResidentBytes(int64_t iterations) const;

    /// What the process that `instructions` starts does when it is given `kRunOption`, a name and a count.
    static void runByName(const std::string& name, int64_t iterations);
    static constexpr const char* kRunOption = "--run-workload";

private:
    double run(int64_t iterations) const;
    double countInstructions(int64_t iterations) const;

    const std::string m_name;
    const Body m_body;
};

}  // namespace vadarovozu::bench
