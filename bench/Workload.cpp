/*
 * Runs named benchmark bodies and turns the runs into a cost per iteration or a peak of memory.
 * Time and allocations are measured in this process. Instructions and peak memory are measured on
 * a child that starts the same executable with `kRunOption`, a name and a count, and finds the
 * body in a registry that the constructors fill. Both ways end in `run`, which lets the benchmark
 * library execute the body for a fixed number of iterations.
 */
#include "bench/Workload.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "bench/HeapCount.h"

namespace vadarovozu::bench {
namespace {

constexpr double kShortestTimedRun = 0.1;
constexpr int kTimedRuns = 5;

// A static inside a function exists from its first use, so workloads at namespace scope in several
// files can register in whatever order those files are initialised.
std::map<std::string, const Workload*>& workloads() {
    static std::map<std::string, const Workload*> byName;
    return byName;
}

/// Keeps the time of a run instead of printing it.
struct Stopwatch : benchmark::BenchmarkReporter {
    bool ReportContext(const Context&) override { return true; }
    // The accumulated time is the total of all iterations, not the time of one.
    void ReportRuns(const std::vector<Run>& runs) override { seconds = runs.front().real_accumulated_time; }

    double seconds = 0;
};

/// Returns what the program used.
rusage runProgram(std::vector<std::string> words) {
    // The extra element stays null and ends the argument list, as `posix_spawnp` requires.
    std::vector<char*> arguments(words.size() + 1);
    std::transform(words.begin(), words.end(), arguments.begin(), [](std::string& word) { return word.data(); });
    pid_t child = 0;
    int status = 0;
    rusage usage{};
    // `wait4` reports the usage of this one child, so earlier children do not affect the peak. A
    // non-zero status covers an exit code as well as death by a signal.
    if (posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0 ||
        wait4(child, &status, 0, &usage) != child || status != 0) {
        throw std::runtime_error(words[0] + " failed");
    }
    return usage;
}

}  // namespace

Workload::Workload(std::string name, Body body) : m_name(std::move(name)), m_body(std::move(body)) {
    // The registry keeps a bare pointer, so a workload must stay where it was constructed. A
    // second one with the same name replaces the first.
    workloads()[m_name] = this;
}

void Workload::runByName(const std::string& name, int64_t iterations) {
    workloads().at(name)->run(iterations);
}

/// Returns the seconds that all iterations took.
double Workload::run(int64_t iterations) const {
    // The library's list of benchmarks is global and the filter "." matches every name, so a
    // benchmark left from an earlier run would run again.
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark(m_name.c_str(), m_body)->Iterations(iterations)->UseRealTime();
    Stopwatch stopwatch;
    benchmark::RunSpecifiedBenchmarks(&stopwatch, ".");
    return stopwatch.seconds;
}

double Workload::seconds() const {
    // With 1 ms per iteration, 64 iterations take 0.064 s and are too short, while 128 take 0.128
    // s and end the search. The run that ended it is not among the timed ones.
    int64_t iterations = 1;
    while (run(iterations) < kShortestTimedRun) iterations *= 2;
    double best = run(iterations);
    for (int i = 1; i < kTimedRuns; ++i) best = std::min(best, run(iterations));
    return best / static_cast<double>(iterations);
}

// With a set-up of 1,000 instructions and 5 per iteration, 100 iterations give (2,000 - 1,500) /
// 100 = 5.
double Workload::instructions(int64_t iterations) const {
    return (countInstructions(2 * iterations) - countInstructions(iterations)) / static_cast<double>(iterations);
}

double Workload::countInstructions(int64_t iterations) const {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string profile = self + ".callgrind." + std::to_string(getpid());
    runProgram({"valgrind", "--quiet", "--tool=callgrind", "--fair-sched=yes", "--callgrind-out-file=" + profile, self,
                kRunOption, m_name, std::to_string(iterations)});

    std::ifstream file(profile);
    // The open stream can still read the file after its name is gone, so nothing is left behind
    // even if no total is found.
    std::filesystem::remove(profile);
    const std::string label = "summary: ";
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(label)) return std::stod(line.substr(label.size()));
    }
    throw std::runtime_error("callgrind gave no total for " + m_name);
}

double Workload::peakResidentBytes(int64_t iterations) const {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    constexpr double kBytesPerUnit = 1024;  // The kernel counts in KiB.
    return static_cast<double>(runProgram({self, kRunOption, m_name, std::to_string(iterations)}).ru_maxrss) *
           kBytesPerUnit;
}

double Workload::allocations(int64_t iterations) const {
    const auto count = [this](int64_t length) {
        const uint64_t before = heapAllocations();
        run(length);
        return static_cast<double>(heapAllocations() - before);
    };
    count(iterations);  // Fills the pools and the statics that only a first run makes.
    const double shorter = count(iterations);
    return (count(2 * iterations) - shorter) / static_cast<double>(iterations);
}

}  // namespace vadarovozu::bench
