#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "core/SimException.h"
#include "host/FifoRegion.h"
#include "host/FifoWatcher.h"
#include "host/SharedFIFO.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"

namespace vadarovozu::test {
namespace {

using Host = FifoWatcher::Host;

/// So long that only a signal of the host can wake the watcher in a test.
constexpr std::chrono::hours kNoLooks(1);

constexpr uint64_t kWord = 0x0123456789abcdef;

/// The simulation's end of a FIFO, a host's end of it, and a watcher that counts the host's moves.
struct WatchedFifo {
    explicit WatchedFifo(Host host) : watcher(fifo, host, countMove(), kNoLooks) {
        EXPECT_EQ(vel_shared_fifo_open(name.c_str(), &hostEnd), 0);
    }
    ~WatchedFifo() { vel_shared_fifo_close(hostEnd); }

    std::function<void()> countMove() {
        return [this] { ++moves; };
    }

    const std::string name = "/velsim_watcher_test_" + std::to_string(getpid());
    SharedFIFO fifo{name, 4096};
    shared_fifo_region_s* hostEnd = nullptr;
    std::atomic<int> moves = 0;
    FifoWatcher watcher;  // Last, since it counts into `moves`.
};

/// A host that knows only the layout: it writes a word into an empty ring and signals, as the layout asks.
void writeByTheLayout(shared_fifo_region_s& region) {
    pthread_mutex_lock(&region.mutex);
    *reinterpret_cast<uint64_t*>(shared_fifo::ringOf(region) + region.writeOffset) = kWord;
    region.writeOffset = region.writeOffset + sizeof kWord;
    pthread_cond_signal(&region.dataAvailable);
    pthread_mutex_unlock(&region.mutex);
}

TEST(FifoWatcherTest, ReportsEachMoveOfTheHostAtOnceFromThisProcessOrAnother) {
    struct Case {
        const char* what;
        Host host;
        std::function<int(shared_fifo_region_s*)> move;
    };
    const Case cases[] = {
        {"a write", Host::writes, [](shared_fifo_region_s* host) { return vel_shared_fifo_write(host, &kWord, 8); }},
        {"a write by the layout", Host::writes, [](shared_fifo_region_s* host) { return writeByTheLayout(*host), 0; }},
        {"a read", Host::reads,
         [](shared_fifo_region_s* host) {
             uint64_t word = 0;
             return vel_shared_fifo_read(host, &word, 8);
         }},
        {"an abort", Host::reads, [](shared_fifo_region_s* host) { return vel_shared_fifo_abort(host); }},
    };
    for (const Case& test : cases) {
        for (const bool fromAnotherProcess : {false, true}) {
            SCOPED_TRACE(std::string(test.what) + (fromAnotherProcess ? " from another process" : " from this one"));
            WatchedFifo watched(test.host);
            // The simulation's own transfers are no news, and its signals wake only the host.
            if (test.host == Host::reads) watched.fifo.writeAtOnce(&kWord, 8);
            // The watcher has seen the host's end as it was when it started, and waits for a signal, with no looks.
            EXPECT_EQ(watched.moves, 0);

            if (fromAnotherProcess) {
                EXPECT_EQ(exitCodeOf(startChild([&] { _exit(test.move(watched.hostEnd)); })), 0);
            } else {
                EXPECT_EQ(test.move(watched.hostEnd), 0);
            }
            EXPECT_TRUE(eventually([&] { return watched.moves == 1; }));
        }
    }
}

TEST(FifoWatcherTest, AHostThatDiesHoldingTheMutexIsReportedWithTheAbortThatItCauses) {
    WatchedFifo watched(Host::writes);
    EXPECT_EQ(exitCodeOf(startChild([&] {
                  pthread_mutex_lock(&watched.hostEnd->mutex);
                  pthread_cond_signal(&watched.hostEnd->dataAvailable);
                  _exit(0);  // Still holding it.
              })),
              0);
    EXPECT_TRUE(eventually([&] { return watched.moves == 1; }));
    EXPECT_THROW(watched.fifo.getDataAvailable(), SimException);
}

TEST(FifoWatcherTest, AStopEndsTheWaitAtOnceWhenItComesAndCanBeRepeated) {
    WatchedFifo watched(Host::writes);
    std::future<void> stopped = std::async(std::launch::async, [&] { watched.watcher.stop(); });
    const bool stoppedAtOnce =
        eventually([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(stoppedAtOnce);
    if (!stoppedAtOnce) pthread_cond_broadcast(&watched.hostEnd->dataAvailable);  // Lets a stop that waits end.
    stopped.get();

    watched.watcher.stop();
    EXPECT_EQ(vel_shared_fifo_write(watched.hostEnd, &kWord, 8), 0);
    EXPECT_EQ(watched.moves, 0);
}

}  // namespace
}  // namespace vadarovozu::test
