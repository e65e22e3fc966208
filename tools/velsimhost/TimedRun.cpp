#include "tools/velsimhost/TimedRun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace velsimhost {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kLimitAddress = 0;
constexpr int kCountAddress = 6;
constexpr unsigned kCounterBytes = 6;

// All in seconds.
constexpr double kShortestPause = 0.0002;
constexpr double kLongestPause = 0.1;
constexpr double kProgressDelay = 0.5;
constexpr double kLongestStandstill = 2;

/// One line of a terminal that is rewritten while a run goes on, and wiped when it is over.
class ProgressLine {
public:
    ~ProgressLine() {
        if (m_shown) std::fputs(kWipe, stderr);
    }

    void show(const Progress& progress, uint64_t target) {
        if (!m_onTerminal || progress.seconds < kProgressDelay) return;
        std::fprintf(stderr, "%sRunning: %" PRIu64 " of %" PRIu64 " cycles (%" PRIu64 "%%)", kWipe, progress.count,
                     target, 100 * progress.count / target);
        m_shown = true;
    }

private:
    static constexpr const char* kWipe = "\r\033[K";

    const bool m_onTerminal = isatty(STDERR_FILENO) != 0;
    bool m_shown = false;
};

/// Every read holds the simulation up, and a late one makes it look slow. Waiting for half of the time that seems to be
/// left needs few reads and still catches the end. Doubling the time so far covers a start that says nothing yet.
double pauseBeforeNextRead(const Progress& progress, uint64_t target) {
    double pause = progress.seconds;
    if (progress.count > 0) {
        pause = std::min(pause, static_cast<double>(target - progress.count) / progress.cyclesPerSecond() / 2);
    }
    return std::clamp(pause, kShortestPause, kLongestPause);
}

Progress waitForCount(Simulation& simulation, uint64_t target, Clock::time_point start) {
    ProgressLine line;
    Progress progress;
    double standstill = 0;  // Adds up our pauses, so that a process that was suspended does not look stuck.
    while (progress.count < target) {
        line.show(progress, target);
        const double pause = pauseBeforeNextRead(progress, target);
        std::this_thread::sleep_for(Seconds(pause));

        const uint64_t count = simulation.readRegister(kCountAddress, kCounterBytes);
        standstill = count == progress.count ? standstill + pause : 0;
        if (standstill > kLongestStandstill) {
            throw std::runtime_error("the design is not counting its cycles: the count stays at " +
                                     std::to_string(count));
        }
        progress = {.count = count, .seconds = Seconds(Clock::now() - start).count()};
    }
    return progress;
}

}  // namespace

Progress runToLimit(Simulation& simulation, uint64_t limit) {
    // A new simulation runs to its initial limit of 0 by itself. Caught before that, it would take up ours too early.
    waitForCount(simulation, 1, Clock::now());
    // A reset leaves the count of the run before it standing, so it is cleared too. Any host write to a kernel's
    // register counts as a change, which the kernel takes up in its next cycle: written apart, while the kernel still
    // runs, the two would be taken up twice, once before the reset and once after it.
    static_assert(kCountAddress == kLimitAddress + kCounterBytes);
    simulation.writeRegisters(kLimitAddress, kCounterBytes, {limit, 0});

    const Clock::time_point start = Clock::now();
    simulation.reset();
    return waitForCount(simulation, limit + 1, start);
}

}  // namespace velsimhost
