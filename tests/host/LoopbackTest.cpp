#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "host/FifoRegion.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Deadline.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/Simulation.h"

namespace vadarovozu::test {
namespace {

using testing::AnyOf;
using testing::HasSubstr;

/// The loop-back design's streams: 0 has 64-bit words and 1 has 128-bit words.
constexpr int kStreams = 2;
constexpr size_t kFifoCapacity = 4096;

/// What another process sends through every stream of a loop-back simulation and reads back, prepared in this one so
/// that the other has only to make calls of the library.
class Exchange {
public:
    enum Outcome { matched = 0, differed, failedCall, timedOut };

    /// Sends `bytes` on each stream, or, if `endless`, the same bytes over and over without looking at what returns.
    Exchange(const Simulation& simulation, size_t bytes, unsigned seed, bool endless = false)
        : Exchange(simulation.library, simulation.name, bytes, seed, endless) {}
    /// With a simulation of that name in another process.
    Exchange(const DesignLibrary& library, const std::string& name, size_t bytes, unsigned seed, bool endless = false)
        : m_library(library), m_endless(endless), m_progress(sharedCounter()) {
        std::mt19937 random(seed);
        for (int stream = 0; stream < kStreams; ++stream) {
            m_fromHost.push_back(streamFifoName(name, Simulation::kId, stream, false));
            m_toHost.push_back(streamFifoName(name, Simulation::kId, stream, true));
            std::string& sent = m_sent.emplace_back(bytes, '\0');
            std::ranges::generate(sent, [&] { return static_cast<char>(random()); });
            m_received.emplace_back(bytes, '\0');
        }
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() { munmap(m_progress, sizeof *m_progress); }

    /// Starts the other process.
    pid_t start() {
        return startChild([this] { _exit(run()); });
    }

    /// Bytes that have come back so far.
    uint64_t progress() const { return m_progress->load(); }

private:
    static std::atomic<uint64_t>* sharedCounter() {
        void* const page =
            mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(page, MAP_FAILED);
        return new (page) std::atomic<uint64_t>(0);
    }

    /// The other process's view of one stream.
    struct Stream {
        shared_fifo_region_s* fromHost = nullptr;
        shared_fifo_region_s* toHost = nullptr;
        size_t sent = 0;
        size_t received = 0;
    };

    /// In the other process, which makes no allocation: the simulation's thread may hold a lock that it inherited.
    Outcome run() {
        Stream streams[kStreams];
        for (int stream = 0; stream < kStreams; ++stream) {
            if (m_library.vel_shared_fifo_open(m_fromHost[stream].c_str(), &streams[stream].fromHost) ||
                m_library.vel_shared_fifo_open(m_toHost[stream].c_str(), &streams[stream].toHost)) {
                return failedCall;
            }
        }
        const size_t size = m_sent[0].size();
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (m_endless || streams[0].received < size || streams[1].received < size) {
            for (int stream = 0; stream < kStreams; ++stream) {
                if (!moveWhatFits(stream, streams[stream])) return failedCall;
            }
            if (std::chrono::steady_clock::now() > deadline) return timedOut;
        }
        return m_received == m_sent ? matched : differed;
    }

    /// Writes what there is room for, and reads what has come back.
    bool moveWhatFits(int index, Stream& stream) {
        const size_t size = m_sent[index].size();
        unsigned long count = 0;
        if (m_library.vel_shared_fifo_get_space_available(stream.fromHost, &count)) return false;
        count = std::min(count, size - stream.sent);
        if (m_library.vel_shared_fifo_write(stream.fromHost, &m_sent[index][stream.sent], count)) return false;
        stream.sent += count;

        if (m_library.vel_shared_fifo_get_data_available(stream.toHost, &count)) return false;
        count = std::min(count, size - stream.received);
        if (m_library.vel_shared_fifo_read(stream.toHost, &m_received[index][stream.received], count)) return false;
        stream.received += count;
        *m_progress += count;
        if (m_endless && stream.received == size) stream.sent = stream.received = 0;
        return true;
    }

    const DesignLibrary& m_library;
    const bool m_endless;
    std::atomic<uint64_t>* const m_progress;
    std::vector<std::string> m_fromHost;
    std::vector<std::string> m_toHost;
    std::vector<std::string> m_sent;
    std::vector<std::string> m_received;
};

TEST(LoopbackTest, ReturnsTheWordsOfEachStream) {
    const Simulation simulation("loopback_design");
    simulation.fromHost(0).writeWords({1, 2});
    simulation.fromHost(1).writeWords({3, 4});
    EXPECT_THAT(simulation.toHost(0).readWords(2), testing::ElementsAre(1, 2));
    EXPECT_THAT(simulation.toHost(1).readWords(2), testing::ElementsAre(3, 4));
}

TEST(LoopbackTest, CarriesMegabytesFromAnotherProcessByteForByte) {
    const Simulation simulation("loopback_design");
    Exchange exchange(simulation, 2 << 20, 1);
    EXPECT_EQ(exitCodeOf(exchange.start()), Exchange::matched);
    EXPECT_EQ(simulation.error(), "");
    EXPECT_EQ(simulation.toHost(0).bytesHeld() + simulation.toHost(1).bytesHeld(), 0u);
}

/// Wherever the peer dies, the simulation goes on idle, ready for the next, or ends with the reason.
TEST(LoopbackTest, KillingThePeerGivesAnIdleSimulationOrAnErrorNeverACrash) {
    const uint64_t killAfter[] = {0, 1, 4096, 100'000, 1'000'000, 3'000'000};
    int idle = 0;
    for (const uint64_t progress : killAfter) {
        SCOPED_TRACE(progress);
        const Simulation simulation("loopback_design");
        Exchange endless(simulation, 1 << 20, 2, /*endless=*/true);
        const pid_t peer = endless.start();
        ASSERT_TRUE(eventually([&] { return endless.progress() >= progress; }));
        ASSERT_EQ(kill(peer, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(peer, &status, 0), peer);

        // The simulation may meet a lock that the peer held only when the stream abort resets the FIFOs.
        if (simulation.library.vel_tsi_stream_abort(simulation.handle()) != VEL_TSI_OK) {
            EXPECT_THAT(simulation.error(), HasSubstr("shared FIFO"));
            continue;
        }
        ++idle;
        Exchange next(simulation, 100'000, 3);
        EXPECT_EQ(exitCodeOf(next.start()), Exchange::matched);
    }
    RecordProperty("idle", idle);
}

/// What a peer that follows the layout with the thread library alone waits for.
enum class Awaited { data, space };

pthread_cond_t& conditionFor(shared_fifo::Region& region, Awaited awaited) {
    return awaited == Awaited::data ? region.dataAvailable : region.spaceAvailable;
}

/// In a peer process: waits on the region's condition, with `pthread_cond_wait` itself, until the FIFO has what it
/// awaits, and exits.
void awaitOnTheLayout(const DesignLibrary& library, const std::string& fifo, Awaited awaited) {
    shared_fifo_region_s* opened = nullptr;
    if (library.vel_shared_fifo_open(fifo.c_str(), &opened) != 0) _exit(1);
    auto& region = *reinterpret_cast<shared_fifo::Region*>(opened);
    const auto held = [&] {
        const uint64_t from = region.readOffset;
        const uint64_t to = region.writeOffset;
        const bool wraps = from == to ? region.readWrap != region.writeWrap : from > to;
        return (wraps ? region.capacity : 0) + to - from;
    };
    const auto ready = [&] { return awaited == Awaited::data ? held() > 0 : held() < region.capacity; };
    if (pthread_mutex_lock(&region.mutex) != 0) _exit(2);
    while (!ready()) pthread_cond_wait(&conditionFor(region, awaited), &region.mutex);
    pthread_mutex_unlock(&region.mutex);
}

/// Where a peer waits on a loop-back simulation until it is killed, and who comes after it.
struct Blocking {
    const char* what;
    int stream;
    bool toHost;
    Awaited awaited;
    bool nextWaitsOnTheLayout;  ///< Or moves what fits, as the library's own users do.
};

TEST(LoopbackTest, APeerKilledWhileItWaitsOnTheLayoutHoldsUpNeitherTheSimulationNorTheHost) {
    const Blocking cases[] = {
        {"on a full FIFO from the host, then a peer that moves what fits", 0, false, Awaited::space, false},
        {"on an empty FIFO to the host, then a peer that moves what fits", 1, true, Awaited::data, false},
        {"on a full FIFO from the host, then another that waits", 0, false, Awaited::space, true},
        {"on an empty FIFO to the host, then another that waits", 1, true, Awaited::data, true},
    };
    for (const Blocking& blocking : cases) {
        SCOPED_TRACE(blocking.what);
        const Simulation simulation("loopback_design");
        const HostStream fromHost = simulation.fromHost(blocking.stream);
        const HostStream toHost = simulation.toHost(blocking.stream);
        const HostStream& waitedOn = blocking.toHost ? toHost : fromHost;
        const std::string fifo = streamFifoName(simulation.name, Simulation::kId, blocking.stream, blocking.toHost);

        // Brings the FIFO to where a peer waits, with all that the simulation could move moved: both FIFOs of the
        // stream full, or both empty.
        size_t sent = 0;
        size_t received = 0;
        const auto settle = [&] {
            const bool settled = eventually([&] {
                if (blocking.awaited == Awaited::space) {
                    const size_t room = kFifoCapacity - fromHost.bytesHeld();
                    fromHost.write(std::string(room, 'x'));
                    sent += room;
                    return toHost.bytesHeld() == kFifoCapacity && fromHost.bytesHeld() == kFifoCapacity;
                }
                const size_t held = toHost.bytesHeld();
                toHost.read(held);
                received += held;
                return received == sent;
            });
            ASSERT_TRUE(settled);
        };
        // Makes the simulation move a word through the FIFO, and waits until it has, which it then signals on the
        // condition that the peer waits on.
        auto& header = *reinterpret_cast<shared_fifo::Region*>(waitedOn.region());
        volatile uint64_t& movedOffset = blocking.awaited == Awaited::space ? header.readOffset : header.writeOffset;
        const auto nudge = [&] {
            const uint64_t before = movedOffset;
            if (blocking.awaited == Awaited::space) {
                toHost.read(16);
                received += 16;
            } else {
                fromHost.write(std::string(16, 'y'));
                sent += 16;
            }
            EXPECT_TRUE(eventually([&] { return movedOffset != before; }));
        };
        const auto startWaiter = [&](unsigned) {
            const pid_t peer = startChild([&] { awaitOnTheLayout(simulation.library, fifo, blocking.awaited); });
            EXPECT_TRUE(eventually([&] { return isAsleep(peer); }));
            return peer;
        };

        settle();
        const pid_t dead = startWaiter(1);
        ASSERT_EQ(kill(dead, SIGKILL), 0);
        EXPECT_TRUE(WIFSIGNALED(waitFor(dead)));
        // The simulation's signal goes to the dead peer; a new one then waits behind it, or moves what fits.
        nudge();
        settle();
        if (!blocking.nextWaitsOnTheLayout) {
            simulation.abortStreams();
            Exchange exchange(simulation, 10'000, 5);
            EXPECT_EQ(exitCodeOf(exchange.start()), Exchange::matched);
            continue;
        }
        const pid_t fresh = startWaiter(2);
        nudge();

        // A call that pauses the simulation waits for its cycle to end. Where the C library's wake waits for a sleeper
        // that was killed, the wake of the new waiter is put off for as long as the dead one stands in its way, and
        // only the library's own waiters, which look by themselves now and then, move on.
        std::future<int> pause = inBackground<int>([&library = simulation.library, handle = simulation.handle()] {
            int value = 0;
            return library.vel_tsi_get_mapped_element(handle, 0, &value);
        });
        EXPECT_EQ(backInTime(pause, "The simulation is stuck in a cycle"), VEL_TSI_OK);
        kill(fresh, SIGKILL);
        waitFor(fresh);
        simulation.abortStreams();
        Exchange exchange(simulation, 10'000, 5);
        EXPECT_EQ(exitCodeOf(exchange.start()), Exchange::matched);
    }
}

TEST(LoopbackTest, ASimulationWhoseFifoNamesAreHeldIsRefusedAndALeftoverIsTakenOver) {
    const std::string base = uniqueSimulationName() + "1";
    const DesignLibrary library("loopback_design");

    // A process that ends without destroying its handle leaves its FIFOs behind.
    EXPECT_EQ(exitCodeOf(startChild([&] {
                  vel_tsi_handle* handle = nullptr;
                  _exit(library.vel_tsi_initialize(&handle, base.c_str(), Simulation::kId));
              })),
              VEL_TSI_OK);
    const Simulation simulation("loopback_design", base);
    simulation.fromHost(0).writeWords({1, 2, 3});
    ASSERT_TRUE(eventually([&] { return simulation.toHost(0).bytesHeld() == 24; }));

    // The names have no separator between the simulation's name and id, so these make the same ones.
    const std::string name = base.substr(0, base.size() - 1);
    const int id = (base.back() - '0') * 10 + Simulation::kId;
    for (const std::pair<std::string, int>& other : {std::pair(base, Simulation::kId), std::pair(name, id)}) {
        SCOPED_TRACE(other.first + " " + std::to_string(other.second));
        vel_tsi_handle* handle = nullptr;
        int code = 0;
        const std::string error =
            standardErrorOf([&] { code = library.vel_tsi_initialize(&handle, other.first.c_str(), other.second); });
        EXPECT_EQ(code, VEL_TSI_INITIALIZE_FAILED);
        EXPECT_EQ(handle, nullptr);
        EXPECT_THAT(error, HasSubstr("Failed to create shared FIFO '" + streamFifoName(base, Simulation::kId, 0, true) +
                                     "' (File exists)."));
    }
    EXPECT_THAT(simulation.toHost(0).readWords(3), testing::ElementsAre(1, 2, 3));
    Exchange exchange(simulation, 4000, 4);
    EXPECT_EQ(exitCodeOf(exchange.start()), Exchange::matched);
}

TEST(LoopbackTest, AFailureOfTheSimulationOrOfItsHostAbortsItsFifosSoThatBlockedCallsReturn) {
    for (const bool byTheHost : {false, true}) {
        SCOPED_TRACE(byTheHost ? "a call of the host fails" : "a cycle fails");
        const Simulation simulation("loopback_design");
        const DesignLibrary& library = simulation.library;
        const auto open = [&](int stream, bool toHost) {
            shared_fifo_region_s* region = nullptr;
            const std::string name = streamFifoName(simulation.name, Simulation::kId, stream, toHost);
            EXPECT_EQ(library.vel_shared_fifo_open(name.c_str(), &region), 0);
            return region;
        };
        // Nothing comes back on stream 1, and stream 0 backs up until the writer waits for space.
        shared_fifo_region_s* const empty = open(1, true);
        shared_fifo_region_s* const full = open(0, false);
        std::future<int> reader = inBackground<int>([&library, empty] {
            uint64_t word = 0;
            return library.vel_shared_fifo_read(empty, &word, sizeof word);
        });
        std::future<int> writer = inBackground<int>([&library, full] {
            const std::vector<char> bytes(4 * kFifoCapacity);
            return library.vel_shared_fifo_write(full, bytes.data(), bytes.size());
        });

        shared_fifo_region_s* const trigger = open(1, false);
        if (byTheHost) {
            char value[8];
            EXPECT_EQ(library.vel_tsi_get_sim_parameter(simulation.handle(), "speed", value, sizeof value),
                      VEL_TSI_FAILED);
        } else {
            // The block of stream 1 meets the host's abort in its next cycle.
            ASSERT_EQ(library.vel_shared_fifo_abort(trigger), 0);
        }
        EXPECT_EQ(backInTime(reader, "A read is still blocked"), ECONNABORTED);
        EXPECT_EQ(backInTime(writer, "A write is still blocked"), ECONNABORTED);
        EXPECT_THAT(simulation.error(), HasSubstr(byTheHost ? "Simulation parameter 'speed' not found"
                                                            : "Failed to get data available for shared FIFO"));
        for (shared_fifo_region_s* region : {empty, full, trigger}) EXPECT_EQ(library.vel_shared_fifo_close(region), 0);
    }
}

TEST(LoopbackTest, APeerThatDiesHoldingTheLockOfAFifoEndsTheSimulation) {
    const Simulation simulation("loopback_design");
    const std::string fifo = streamFifoName(simulation.name, Simulation::kId, 1, true);
    const pid_t peer = startChild([&] {
        shared_fifo_region_s* region = nullptr;
        if (simulation.library.vel_shared_fifo_open(fifo.c_str(), &region)) _exit(1);
        pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(region));  // It comes first in the header.
    });
    EXPECT_EQ(exitCodeOf(peer), 0);
    // The simulation's own call or the watcher of the host's end takes the mutex over first; the watcher aborts the
    // FIFO as it does, and the simulation then meets the abort.
    EXPECT_THAT(simulation.waitForError(),
                AnyOf(HasSubstr("shared FIFO '" + fifo + "' (Owner died)."),
                      HasSubstr("shared FIFO '" + fifo + "' (Software caused connection abort).")));
}

/// A loop-back simulation in a process of its own, which a test can stop, resume or kill.
class SimulationProcess {
public:
    SimulationProcess(const DesignLibrary& library, const std::string& name) : m_name(name) {
        m_process = startChild([&] {
            vel_tsi_handle* handle = nullptr;
            if (library.vel_tsi_initialize(&handle, name.c_str(), Simulation::kId) != VEL_TSI_OK) _exit(1);
            for (;;) pause();
        });
        // Every FIFO opens once the simulation is up.
        EXPECT_TRUE(eventually([&] {
            for (int stream = 0; stream < kStreams; ++stream) {
                for (const bool toHost : {false, true}) {
                    shared_fifo_region_s* region = nullptr;
                    const std::string fifo = streamFifoName(name, Simulation::kId, stream, toHost);
                    if (library.vel_shared_fifo_open(fifo.c_str(), &region) != 0) return false;
                    library.vel_shared_fifo_close(region);
                }
            }
            return true;
        }));
    }
    SimulationProcess(const SimulationProcess&) = delete;
    SimulationProcess& operator=(const SimulationProcess&) = delete;
    /// A killed simulation cannot remove its FIFOs' names, and the next test process of the same number would find
    /// them: so they go with the last simulation of the name, which is this one, since it was made first.
    ~SimulationProcess() {
        kill();
        for (int stream = 0; stream < kStreams; ++stream) {
            for (const bool toHost : {false, true})
                shm_unlink(streamFifoName(m_name, Simulation::kId, stream, toHost).c_str());
        }
    }

    pid_t process() const { return m_process; }

    void kill() {
        if (m_process <= 0) return;
        ::kill(m_process, SIGKILL);
        waitFor(m_process);
        m_process = 0;
    }

private:
    const std::string m_name;
    pid_t m_process = 0;
};

/// Waits for a child to exit, for no more than `limit`, and returns its exit code, or -1.
int exitCodeWithin(pid_t child, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitFor(child);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LoopbackTest, APeersBlockedCallsFailSoonAfterTheSimulationsProcessDies) {
    const std::string name = uniqueSimulationName();
    const DesignLibrary library("loopback_design");
    SimulationProcess simulation(library, name);
    const auto blockedPeer = [&](bool reads) {
        return startChild([&, reads] {
            shared_fifo_region_s* region = nullptr;
            const std::string fifo = streamFifoName(name, Simulation::kId, reads ? 1 : 0, reads);
            if (library.vel_shared_fifo_open(fifo.c_str(), &region) != 0) _exit(1);
            // Nothing comes back on stream 1, and nobody reads what comes back on stream 0.
            std::vector<char> bytes(4 * kFifoCapacity);
            _exit(reads ? library.vel_shared_fifo_read(region, bytes.data(), 8)
                        : library.vel_shared_fifo_write(region, bytes.data(), bytes.size()));
        });
    };
    const pid_t reader = blockedPeer(true);
    const pid_t writer = blockedPeer(false);
    ASSERT_TRUE(eventually([&] { return isAsleep(reader) && isAsleep(writer); }));

    // Killed holding a FIFO's mutex, the simulation leaves it to whoever takes it next, who aborts the FIFO.
    simulation.kill();
    EXPECT_THAT(exitCodeWithin(reader, std::chrono::seconds(10)), AnyOf(EOWNERDEAD, ECONNABORTED));
    EXPECT_THAT(exitCodeWithin(writer, std::chrono::seconds(10)), AnyOf(EOWNERDEAD, ECONNABORTED));
}

TEST(LoopbackTest, ASimulationStartedUnderALivePeerOfAKilledOneServesAFreshPeerByteForByte) {
#ifdef __has_feature
#if __has_feature(thread_sanitizer)
    // The old peer takes over a mutex that a killed process held, in a child forked from a process with threads: now
    // and then the thread sanitizer then takes the peer's unlock for one of a mutex that it never locked.
    GTEST_SKIP() << "The thread sanitizer cannot follow a mutex taken over from a killed process in a forked child";
#endif
#endif
    const std::string name = uniqueSimulationName();
    const DesignLibrary library("loopback_design");
    SimulationProcess killed(library, name);
    // An old peer that streams, and so still maps the killed simulation's FIFOs and waits in them.
    Exchange streaming(library, name, 1 << 20, 2, /*endless=*/true);
    const pid_t streamer = streaming.start();
    ASSERT_TRUE(eventually([&] { return streaming.progress() > 100'000; }));
    killed.kill();

    const Simulation successor("loopback_design", name);
    for (const unsigned seed : {7U, 8U, 9U}) {
        Exchange exchange(successor, 100'000, seed);
        EXPECT_EQ(exitCodeWithin(exchange.start(), std::chrono::seconds(60)), Exchange::matched);
    }
    EXPECT_EQ(exitCodeWithin(streamer, std::chrono::seconds(10)), Exchange::failedCall);
}

TEST(LoopbackTest, StoppingEitherSideAtRandomMomentsLosesNoByteAndEndsNothing) {
    const std::string name = uniqueSimulationName();
    const DesignLibrary library("loopback_design");
    SimulationProcess simulation(library, name);
    // Exchanges one after the other, for as long as the stops go on.
    unsigned seed = 11;
    auto exchange = std::make_unique<Exchange>(library, name, 200'000, seed);
    pid_t peer = exchange->start();
    int exchanges = 0;
    const auto nextIfDone = [&] {
        siginfo_t info{};
        if (waitid(P_PID, peer, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != peer) return;
        EXPECT_EQ(exitCodeOf(peer), Exchange::matched) << "exchange " << exchanges;
        ++exchanges;
        exchange = std::make_unique<Exchange>(library, name, 200'000, ++seed);
        peer = exchange->start();
    };

    std::mt19937 random(5);
    constexpr int kStops = 24;
    for (int stop = 0; stop < kStops; ++stop) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
        nextIfDone();
        const pid_t stopped = stop % 2 ? peer : simulation.process();
        // Every sixth stop is a long one, as a debugger's would be.
        const auto length = std::chrono::milliseconds(stop % 6 == 5 ? 1000 : 20 + random() % 150);
        ASSERT_EQ(kill(stopped, SIGSTOP), 0);
        std::this_thread::sleep_for(length);
        ASSERT_EQ(kill(stopped, SIGCONT), 0);
    }
    EXPECT_EQ(exitCodeWithin(peer, std::chrono::seconds(60)), Exchange::matched);
    RecordProperty("exchanges", exchanges + 1);
}

/// A writer that knows only the layout waits with `pthread_cond_wait` alone, and so moves on only when it is woken.
TEST(LoopbackTest, AResetOrAStreamAbortWakesAWriterThatWaitsForSpace) {
    const std::pair<const char*, int (*)(const DesignLibrary&, vel_tsi_handle*)> cases[] = {
        {"a reset", [](const DesignLibrary& library, vel_tsi_handle* handle) { return library.vel_tsi_reset(handle); }},
        {"a stream abort",
         [](const DesignLibrary& library, vel_tsi_handle* handle) { return library.vel_tsi_stream_abort(handle); }},
    };
    for (const auto& [what, empty] : cases) {
        SCOPED_TRACE(what);
        const Simulation simulation("loopback_design");
        const HostStream fromHost = simulation.fromHost(0);
        const HostStream toHost = simulation.toHost(0);
        // Nobody reads what comes back, so both FIFOs of the stream fill up.
        ASSERT_TRUE(eventually([&] {
            fromHost.write(std::string(kFifoCapacity - fromHost.bytesHeld(), 'x'));
            return toHost.bytesHeld() == kFifoCapacity && fromHost.bytesHeld() == kFifoCapacity;
        }));
        auto& region = *reinterpret_cast<shared_fifo::Region*>(fromHost.region());
        std::atomic<bool> waiting = false;
        std::future<void> writer = std::async(std::launch::async, [&] {
            pthread_mutex_lock(&region.mutex);
            waiting = true;
            while (region.readOffset == region.writeOffset && region.readWrap != region.writeWrap) {
                pthread_cond_wait(&region.spaceAvailable, &region.mutex);
            }
            pthread_mutex_unlock(&region.mutex);
        });
        // Once the mutex is free after the writer took it, the writer waits on the condition.
        ASSERT_TRUE(eventually([&] { return waiting.load(); }));
        pthread_mutex_lock(&region.mutex);
        pthread_mutex_unlock(&region.mutex);

        ASSERT_EQ(empty(simulation.library, simulation.handle()), VEL_TSI_OK);
        const bool woken =
            eventually([&] { return writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (!woken) pthread_cond_broadcast(&region.spaceAvailable);  // Lets the test end.
        EXPECT_TRUE(woken) << "The writer sleeps on beside an empty FIFO";
        writer.get();
    }
}

TEST(LoopbackTest, AHostThatWritesOverTheLocksOfAFifoEndsTheSimulationAndHoldsUpNoCall) {
#ifdef __has_feature
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "The thread sanitizer reports the use of a mutex that was written over, as it should";
#endif
#endif
    using Locks = unsigned char*;
    // The simulation runs on while the host writes, and may lock the mutex while it is half written: its word goes
    // last, in one store, so that whatever the simulation did to the word before, the word is then the one the case
    // gives.
    const auto fill = [](const std::function<unsigned char()>& byte) {
        return [byte](Locks locks) {
            unsigned char garbage[offsetof(shared_fifo::Region, capacity)];
            std::generate(std::begin(garbage), std::end(garbage), byte);
            unsigned word = 0;
            std::memcpy(&word, garbage, sizeof word);
            std::memcpy(locks + sizeof word, garbage + sizeof word, sizeof garbage - sizeof word);
            __atomic_store_n(reinterpret_cast<unsigned*>(locks), word, __ATOMIC_RELEASE);
        };
    };
    // The mutex's word alone, the rest left valid: it names a thread that has ended, as a holder that died would not.
    const auto nameAsHolder = [](pid_t thread) {
        return [thread](Locks locks) { __atomic_store_n(reinterpret_cast<pid_t*>(locks), thread, __ATOMIC_RELEASE); };
    };
    const pid_t ended = startChild([] {});
    ASSERT_EQ(exitCodeOf(ended), 0);
    const std::vector<std::function<void(Locks)>> overwrites = {
        fill([random = std::mt19937(1)]() mutable { return random(); }),
        fill([random = std::mt19937(2)]() mutable { return random(); }),
        fill([random = std::mt19937(3)]() mutable { return random(); }),
        fill([random = std::mt19937(4)]() mutable { return random(); }),
        fill([random = std::mt19937(5)]() mutable { return random(); }),
        fill([random = std::mt19937(6)]() mutable { return random(); }),
        fill([] { return 0x01; }),  // A holder beyond any thread id.
        fill([] { return 0xFF; }),  // Every flag set.
        nameAsHolder(ended),
        nameAsHolder(0x01010101),
        // Written over, and then locked by the rules of the kind that the garbage names, which leave 2 in the word: a
        // thread that is there, but holds nothing.
        [fillOnes = fill([] { return 0x01; }), nameTwo = nameAsHolder(2)](Locks locks) {
            fillOnes(locks);
            nameTwo(locks);
        },
    };
    for (size_t overwrite = 0; overwrite < overwrites.size(); ++overwrite) {
        SCOPED_TRACE(overwrite);
        const Simulation simulation("loopback_design");
        const HostStream fromHost = simulation.fromHost(0);
        overwrites[overwrite](reinterpret_cast<Locks>(fromHost.region()));
        std::future<int> reset = inBackground<int>(
            [&library = simulation.library, handle = simulation.handle()] { return library.vel_tsi_reset(handle); });
        EXPECT_NE(backInTime(reset, "The reset is stuck"), VEL_TSI_OK);
        EXPECT_THAT(simulation.error(),
                    HasSubstr("shared FIFO '" + streamFifoName(simulation.name, Simulation::kId, 0, false)));
    }
}

}  // namespace
}  // namespace vadarovozu::test
