#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "tests/support/Simulation.h"

// How long one word takes to come back from an idle simulation, which must wake at once rather than after its pause,
// and what an idle simulation costs while nothing comes.

namespace vadarovozu::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUps = 200;
constexpr int kRoundTrips = 3000;

/// The median time of `kRoundTrips` calls of `roundTrip(i)`, which returns false if the word came back wrong.
template <class RoundTrip>
double medianSeconds(RoundTrip roundTrip) {
    std::vector<double> seconds(kRoundTrips);
    for (int i = -kWarmUps; i < kRoundTrips; ++i) {
        const Clock::time_point start = Clock::now();
        if (!roundTrip(static_cast<uint64_t>(i))) throw std::runtime_error("a word came back wrong");
        if (i >= 0) seconds[i] = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::ranges::nth_element(seconds, seconds.begin() + kRoundTrips / 2);
    return seconds[kRoundTrips / 2];
}

/// A word there and back over two pipes, between this thread and one that echoes.
double pipeRoundTrip() {
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) throw std::runtime_error("no pipe");
    std::thread echo([&] {
        uint64_t word = 0;
        while (read(there[0], &word, sizeof word) == sizeof word && write(back[1], &word, sizeof word) == sizeof word) {
        }
    });
    const double seconds = medianSeconds([&](uint64_t sent) {
        uint64_t received = 0;
        return write(there[1], &sent, sizeof sent) == sizeof sent &&
               read(back[0], &received, sizeof received) == sizeof received && received == sent;
    });
    close(there[1]);
    echo.join();
    for (const int end : {there[0], back[0], back[1]}) close(end);
    return seconds;
}

/// The host's end of the loop-back design's 64-bit stream.
struct Loopback {
    bool roundTrip(uint64_t sent) const {
        uint64_t received = 0;
        return library.vel_shared_fifo_write(fromHost.region(), &sent, sizeof sent) == 0 &&
               library.vel_shared_fifo_read(toHost.region(), &received, sizeof received) == 0 && received == sent;
    }

    const test::Simulation simulation{"loopback_design"};
    const test::DesignLibrary& library = simulation.library;
    const test::HostStream fromHost = simulation.fromHost(0);
    const test::HostStream toHost = simulation.toHost(0);
};

double loopbackFromThisProcess() {
    const Loopback loopback;
    return medianSeconds([&](uint64_t sent) { return loopback.roundTrip(sent); });
}

/// The child inherits the mapped FIFOs, and makes no call but the library's FIFO calls and the clock's.
double loopbackFromAnotherProcess() {
    const Loopback loopback;
    void* const page = mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::runtime_error("no shared page");
    auto* const result = static_cast<double*>(page);
    std::vector<double> seconds(kRoundTrips);  // Made here: the child must not allocate.

    const pid_t child = fork();
    if (child == 0) {
        for (int i = -kWarmUps; i < kRoundTrips; ++i) {
            const Clock::time_point start = Clock::now();
            if (!loopback.roundTrip(static_cast<uint64_t>(i))) _exit(1);
            if (i >= 0) seconds[i] = std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::ranges::nth_element(seconds, seconds.begin() + kRoundTrips / 2);
        *result = seconds[kRoundTrips / 2];
        _exit(0);
    }
    int status = 0;
    const bool done = waitpid(child, &status, 0) == child && status == 0;
    const double median = *result;
    munmap(page, sizeof(double));
    if (!done) throw std::runtime_error("the other process's words did not come back");
    return median;
}

double secondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// This process's processor time over a while in which only the simulation's threads run.
double idlePercentOfACore() {
    const Loopback loopback;
    if (!loopback.roundTrip(1)) throw std::runtime_error("the word came back wrong");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double wallStart = secondsOf(CLOCK_MONOTONIC);
    const double processorStart = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double processor = secondsOf(CLOCK_PROCESS_CPUTIME_ID) - processorStart;
    return 100 * processor / (secondsOf(CLOCK_MONOTONIC) - wallStart);
}

const Figure kFigures[] = {
    {"host: 8-byte round trip through loopback, host thread", "x 2 pipes between threads", atMost(25),
     [] { return loopbackFromThisProcess() / pipeRoundTrip(); }},
    {"host: 8-byte round trip through loopback, host process", "x 2 pipes between threads", atMost(25),
     [] { return loopbackFromAnotherProcess() / pipeRoundTrip(); }},
    {"host: the idle loopback design", "% of a core", atMost(5), idlePercentOfACore},
};

}  // namespace
}  // namespace vadarovozu::bench
