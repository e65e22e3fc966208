/*
 * Drives the shared-memory FIFO from several mappings, threads and forked children, and checks the
 * error codes and the header that both ends share. A Fifo object owns the creator's mapping and
 * the peers' mappings and takes them down in order. Tests that release a blocked call first wait
 * until it is seen blocked, and only then act, so that a real wake-up is tested. Some tests read
 * or change the header directly, as a peer can. The last two also use the C++ class SharedFIFO,
 * the simulation's end.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/FifoRegion.h"
#include "host/SharedFIFO.h"
#include "host/vel_shared_fifo.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"

namespace vadarovozu::test {
namespace {

// A ring this small fills with a single write, so that full and wrapped states are quick to reach.
constexpr unsigned long kCapacity = 4096;

// The process id keeps test processes that run side by side apart, and the counter keeps the FIFOs
// of one process apart: process 123 starts with /velsim_fifo_test_123_0.
std::string uniqueFifoName() {
    static std::atomic<int> made = 0;
    return "/velsim_fifo_test_" + std::to_string(getpid()) + "_" + std::to_string(made++);
}

/// The calls of this process that wait on this mapping of a FIFO.
unsigned blockedOn(shared_fifo_region_s* mapping) {
    return shared_fifo::mappingOf(*mapping).blockedCalls;
}

unsigned long dataAvailable(shared_fifo_region_s* region, int expectedCode = 0) {
    // Starts at a value that no FIFO can report. A call that fails must leave it alone, so a
    // caller that expects an error can compare the result with ULONG_MAX.
    unsigned long count = ULONG_MAX;
    EXPECT_EQ(vel_shared_fifo_get_data_available(region, &count), expectedCode);
    return count;
}

unsigned long spaceAvailable(shared_fifo_region_s* region) {
    unsigned long count = ULONG_MAX;
    EXPECT_EQ(vel_shared_fifo_get_space_available(region, &count), 0);
    return count;
}

// The values count up from `first` and repeat every 256 bytes, so a lost, doubled or swapped byte
// shows in a comparison.
std::vector<char> bytes(size_t count, char first = 0) {
    std::vector<char> result(count);
    std::iota(result.begin(), result.end(), first);
    return result;
}

/// The creator's end of a FIFO, and as many ends of the peer as a test opens. It removes the object's name.
class Fifo {
public:
    explicit Fifo(unsigned long capacity = kCapacity) : name(uniqueFifoName()) {
        // An ASSERT cannot be used in a constructor, because it returns from the function. After a
        // failure `region` stays null, and the destructor then skips the destroy.
        EXPECT_EQ(vel_shared_fifo_create(name.c_str(), capacity, &region), 0);
    }
    // A copy would close and destroy the same mappings a second time.
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    ~Fifo() {
        // The peers' ends go first, then the creator's. A test that destroys the FIFO itself must
        // set `region` to null, or it would be destroyed twice.
        for (shared_fifo_region_s* peer : m_peers) EXPECT_EQ(vel_shared_fifo_close(peer), 0);
        if (region) {
            EXPECT_EQ(vel_shared_fifo_destroy(region), 0);
        }
        // Destroying a FIFO made by the C functions leaves its object behind under its name, so
        // the name is removed here.
        shm_unlink(name.c_str());
    }

    // The Fifo closes the returned mapping in its destructor, so a test must neither close it nor
    // use it after the Fifo is gone. The list of peers has no lock: call this on the test's own
    // thread.
    shared_fifo_region_s* openPeer() {
        shared_fifo_region_s* peer = nullptr;
        EXPECT_EQ(vel_shared_fifo_open(name.c_str(), &peer), 0);
        m_peers.push_back(peer);
        return peer;
    }

    // Blocks while the ring has no room. On the test's own thread, write no more than fits unless
    // a reader runs elsewhere.
    int write(size_t count, char first = 0) const {
        const std::vector<char> data = bytes(count, first);
        return vel_shared_fifo_write(region, data.data(), count);
    }

    const std::string name;
    shared_fifo_region_s* region = nullptr;

private:
    std::vector<shared_fifo_region_s*> m_peers;
};

/// Reads on another thread, which blocks until the bytes are there or the FIFO fails.
std::future<int> readLater(shared_fifo_region_s* region, size_t count) {
    // The buffer lives on the reading thread, so only the error code comes back. The future of
    // std::async waits for its thread when it is destroyed, so something must release the read
    // before the future goes out of scope.
    return std::async(std::launch::async, [=] {
        std::vector<char> data(count);
        return vel_shared_fifo_read(region, data.data(), count);
    });
}

void resizeObject(const std::string& name, off_t size) {
    // The object is opened anew by name, since the region gives no descriptor to resize it with.
    // Mappings made before keep their length, and touching a page of theirs that lies wholly
    // beyond the new end raises SIGBUS.
    const int object = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(object, 0);
    EXPECT_EQ(ftruncate(object, size), 0);
    close(object);
}

TEST(VelSharedFifoTest, FillsToTheByteAndWrapsInPieces) {
    Fifo fifo;
    shared_fifo::Region& header = *fifo.region;
    EXPECT_EQ(dataAvailable(fifo.region), 0u);
    EXPECT_EQ(spaceAvailable(fifo.region), kCapacity);

    // Full: equal offsets, different flags.
    ASSERT_EQ(fifo.write(kCapacity), 0);
    EXPECT_EQ(dataAvailable(fifo.region), kCapacity);
    EXPECT_EQ(spaceAvailable(fifo.region), 0u);
    // Equal offsets alone could mean empty or full, and the flags decide. Writing 4096 bytes
    // brings the write offset from 0 back to 0 and turns its flag to 1, while the read side stays
    // at 0 with flag 0.
    EXPECT_EQ(header.readOffset, header.writeOffset);
    EXPECT_NE(header.readWrap, header.writeWrap);

    std::vector<char> read(kCapacity);
    ASSERT_EQ(vel_shared_fifo_read(fifo.region, read.data(), kCapacity), 0);
    EXPECT_EQ(read, bytes(kCapacity));
    EXPECT_EQ(dataAvailable(fifo.region), 0u);
    // The read has made its lap too: both flags are 1 and the offsets are equal, which is empty
    // again.
    EXPECT_EQ(header.readWrap, 1);
    EXPECT_EQ(header.writeWrap, 1);

    // Empty at 4090: ten bytes go in as six at the end and four at the start.
    ASSERT_EQ(fifo.write(4090), 0);
    ASSERT_EQ(vel_shared_fifo_read(fifo.region, read.data(), 4090), 0);
    ASSERT_EQ(fifo.write(10, 'a'), 0);
    EXPECT_EQ(header.writeOffset, 4u);
    // The second lap turns the flag back from 1 to 0, so it tells odd laps from even ones and does
    // not count them.
    EXPECT_EQ(header.writeWrap, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(shared_fifo::ringOf(header)) + 4090, 6), "abcdef");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(shared_fifo::ringOf(header)), 4), "ghij");
    // The data now spans the end of the ring: 4096 - 4090 + 4 = 10.
    EXPECT_EQ(dataAvailable(fifo.region), 10u);
    ASSERT_EQ(vel_shared_fifo_read(fifo.region, read.data(), 10), 0);
    EXPECT_EQ(std::string(read.data(), 10), "abcdefghij");
    EXPECT_EQ(header.readOffset, 4u);
    EXPECT_EQ(header.readWrap, 0);
}

TEST(VelSharedFifoTest, ATransferLargerThanTheRingMovesInPiecesAndZeroBytesNeverWait) {
    Fifo fifo;
    shared_fifo_region_s* peer = fifo.openPeer();
    // 20603 bytes, five full rings and a rest that ends in the middle of one, so the writer has to
    // wait for the reader to make room.
    constexpr size_t kSize = 5 * kCapacity + 123;
    // The reader must run before the write starts on this thread, which would otherwise block for
    // ever after the first 4096 bytes.
    std::future<std::vector<char>> reader = std::async(std::launch::async, [&] {
        std::vector<char> data(kSize);
        EXPECT_EQ(vel_shared_fifo_read(peer, data.data(), kSize), 0);
        return data;
    });
    ASSERT_EQ(fifo.write(kSize, 'x'), 0);
    EXPECT_EQ(reader.get(), bytes(kSize, 'x'));

    char byte = 0;
    EXPECT_EQ(vel_shared_fifo_read(fifo.region, &byte, 0), 0);  // Empty.
    ASSERT_EQ(fifo.write(kCapacity), 0);
    EXPECT_EQ(vel_shared_fifo_write(fifo.region, &byte, 0), 0);  // Full.
    // With a count of zero the data pointer may be null, even while the ring is full.
    EXPECT_EQ(vel_shared_fifo_write(fifo.region, nullptr, 0), 0);
}

TEST(VelSharedFifoTest, AnAbortReleasesBlockedCallsAndLastsUntilAReset) {
    Fifo empty;
    Fifo full;
    ASSERT_EQ(full.write(kCapacity), 0);
    // Both ends are opened here, before the threads start, since openPeer changes the list of
    // peers without a lock. Each blocked call gets a mapping of its own, so that its count of
    // blocked calls speaks for that call alone.
    shared_fifo_region_s* const readerEnd = empty.openPeer();
    shared_fifo_region_s* const writerEnd = full.openPeer();
    std::future<int> reader = readLater(readerEnd, 8);
    std::future<int> writer = std::async(std::launch::async, [&] {
        const std::vector<char> data(8);
        return vel_shared_fifo_write(writerEnd, data.data(), data.size());
    });
    // Without this wait the abort could come before the calls, which would then fail at once with
    // the same code and leave the wake-up untested.
    ASSERT_TRUE(eventually([&] { return blockedOn(readerEnd) > 0 && blockedOn(writerEnd) > 0; }));

    EXPECT_EQ(vel_shared_fifo_abort(empty.region), 0);
    EXPECT_EQ(vel_shared_fifo_abort(full.region), 0);
    EXPECT_EQ(reader.get(), ECONNABORTED);
    EXPECT_EQ(writer.get(), ECONNABORTED);

    char byte = 0;
    // A marker that the failing queries below must leave as it is.
    unsigned long count = 7;
    for (shared_fifo_region_s* region : {empty.region, full.region}) {
        EXPECT_EQ(vel_shared_fifo_write(region, &byte, 1), ECONNABORTED);
        // Even a write of zero bytes, which never waits, reports the abort.
        EXPECT_EQ(vel_shared_fifo_write(region, &byte, 0), ECONNABORTED);
        EXPECT_EQ(vel_shared_fifo_read(region, &byte, 1), ECONNABORTED);
        EXPECT_EQ(vel_shared_fifo_get_data_available(region, &count), ECONNABORTED);
        EXPECT_EQ(vel_shared_fifo_get_space_available(region, &count), ECONNABORTED);
        EXPECT_EQ(count, 7u);

        // The reset ends the abort and drops the data: the full FIFO still held its 4096 bytes and
        // must now report 0.
        EXPECT_EQ(vel_shared_fifo_reset(region), 0);
        EXPECT_EQ(dataAvailable(region), 0u);
        EXPECT_EQ(vel_shared_fifo_write(region, "z", 1), 0);
        EXPECT_EQ(vel_shared_fifo_read(region, &byte, 1), 0);
        EXPECT_EQ(byte, 'z');
    }
}

/// A writer that knows only the layout waits with `pthread_cond_wait` alone, and moves on only when it is woken.
TEST(VelSharedFifoTest, AResetEmptiesAFullFifoAndWakesAWriterThatWaitsForSpace) {
    Fifo fifo;
    ASSERT_EQ(fifo.write(kCapacity), 0);
    shared_fifo_region_s* const peer = fifo.openPeer();
    std::atomic<bool> waiting = false;
    std::future<void> writer = std::async(std::launch::async, [&] {
        pthread_mutex_lock(&peer->mutex);
        waiting = true;
        // The full state as read from the bare header. The loop is needed because
        // pthread_cond_wait may return without a signal, and because the state must be judged
        // again under the mutex.
        while (peer->readOffset == peer->writeOffset && peer->readWrap != peer->writeWrap) {
            pthread_cond_wait(&peer->spaceAvailable, &peer->mutex);
        }
        shared_fifo::ringOf(*peer)[peer->writeOffset] = std::byte{'w'};
        peer->writeOffset = peer->writeOffset + 1;
        pthread_mutex_unlock(&peer->mutex);
    });
    // Once the mutex is free after the writer took it, the writer waits on the condition.
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    pthread_mutex_lock(&fifo.region->mutex);
    pthread_mutex_unlock(&fifo.region->mutex);

    ASSERT_EQ(vel_shared_fifo_reset(fifo.region), 0);
    // A wait of zero seconds only asks whether the writer has finished, so the test cannot hang on
    // a writer that was not woken.
    const bool woken =
        eventually([&] { return writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (!woken) pthread_cond_broadcast(&peer->spaceAvailable);  // Lets the test end.
    EXPECT_TRUE(woken) << "The writer sleeps on beside an empty FIFO";
    writer.get();
    EXPECT_EQ(dataAvailable(fifo.region), 1u);
}

/// A cancelled thread lets go of the mutex, which C++ code would otherwise hold for ever.
TEST(VelSharedFifoTest, AThreadCancelledWhileItWaitsLeavesTheFifoUsable) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer takes the stack of a thread that unwinds for its cancellation as overflowed";
#endif
    Fifo fifo;
    pthread_t reader{};
    // It captures nothing, so that it converts to the plain function pointer that pthread_create
    // takes.
    const auto read = [](void* region) -> void* {
        char byte = 0;
        vel_shared_fifo_read(static_cast<shared_fifo_region_s*>(region), &byte, 1);
        // A read that came back normally would end the thread with null, so PTHREAD_CANCELED below
        // proves that the cancellation cut it short.
        return nullptr;
    };
    shared_fifo_region_s* const peer = fifo.openPeer();
    ASSERT_EQ(pthread_create(&reader, nullptr, read, peer), 0);
    // The cancellation has to find the thread inside its wait, where the mutex is involved, and
    // not on its way there.
    ASSERT_TRUE(eventually([&] { return blockedOn(peer) > 0; }));
    ASSERT_EQ(pthread_cancel(reader), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(reader, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);

    // Needs the mutex, so it would hang if the cancelled thread still held it. All three bytes
    // remain, as the cancelled read takes none.
    ASSERT_EQ(fifo.write(3), 0);
    EXPECT_EQ(dataAvailable(fifo.region), 3u);
}

TEST(VelSharedFifoTest, APeerThatDiesHoldingTheMutexWakesTheWaitersAndAbortsTheFifoUntilAReset) {
    Fifo fifo;
    // Waits on the creator's own mapping, so that the peer's death is felt by a call in this
    // process.
    std::future<int> reader = readLater(fifo.region, 1);
    ASSERT_TRUE(eventually([&] { return blockedOn(fifo.region) > 0; }));

    const pid_t child = startChild([&] {
        shared_fifo_region_s* peer = nullptr;
        // _exit leaves at once, without the exit handlers and static destructors copied from the
        // parent. The code 1 tells a failed open from the intended end.
        if (vel_shared_fifo_open(fifo.name.c_str(), &peer) != 0) _exit(1);
        pthread_mutex_lock(&peer->mutex);
        // The signal wakes the reader, which then needs the mutex that the child still holds. It
        // gets it only through the child's death, with EOWNERDEAD.
        pthread_cond_signal(&peer->dataAvailable);
        _exit(0);  // Still holding it.
    });
    ASSERT_EQ(waitFor(child), 0);

    EXPECT_EQ(reader.get(), EOWNERDEAD);
    // Only the call that took over the mutex reports EOWNERDEAD. Those after it find the FIFO
    // aborted, and the count keeps the helper's starting value.
    EXPECT_EQ(dataAvailable(fifo.region, ECONNABORTED), ULONG_MAX);
    EXPECT_EQ(fifo.write(1), ECONNABORTED);

    // The reset must make the mutex usable again besides ending the abort, or the write below
    // would fail.
    ASSERT_EQ(vel_shared_fifo_reset(fifo.region), 0);
    ASSERT_EQ(fifo.write(5), 0);
    EXPECT_EQ(dataAvailable(fifo.region), 5u);
}

TEST(VelSharedFifoTest, APeerKilledWhileItWaitsHoldsUpNeitherTheNextWaiterNorDestroy) {
    // Held by pointer so that the test can destroy the FIFO at a moment of its choosing.
    auto fifo = std::make_unique<Fifo>();
    const auto dieWaiting = [&] {
        const pid_t child = startChild([&] {
            shared_fifo_region_s* peer = nullptr;
            char byte = 0;
            // The FIFO is empty, so the read sleeps until the child is killed.
            if (vel_shared_fifo_open(fifo->name.c_str(), &peer) == 0) vel_shared_fifo_read(peer, &byte, 1);
        });
        // The count of blocked calls covers only this process, so the child's sleep is asked of
        // the system instead.
        ASSERT_TRUE(eventually([&] { return isAsleep(child); }));
        // SIGKILL lets the child run nothing more, so whatever its wait recorded in the shared
        // memory stays there.
        ASSERT_EQ(kill(child, SIGKILL), 0);
        EXPECT_TRUE(WIFSIGNALED(waitFor(child)));
    };
    dieWaiting();

    // A reader of this process waits where the dead one did, and the writes reach it. Behind a dead waiter, a signal
    // blocks for ever once the living waiter has had one. The pauses give the reader time to fall asleep.
    constexpr int kBytes = 20;
    // The capture opens the peer's mapping on this thread, before the reader starts.
    std::future<int> reader = std::async(std::launch::async, [&, peer = fifo->openPeer()] {
        char byte = 0;
        int error = 0;
        // Stops at the first error and hands it on, so a result of 0 means that all 20 bytes
        // arrived.
        for (int i = 0; i < kBytes && !error; ++i) error = vel_shared_fifo_read(peer, &byte, 1);
        return error;
    });
    for (int i = 0; i < kBytes; ++i) {
        ASSERT_EQ(fifo->write(1), 0);
        // The next byte goes out only after the last one was taken, so each write meets an empty
        // FIFO and has to reach the reader anew.
        ASSERT_TRUE(eventually([&] { return dataAvailable(fifo->region) == 0; }));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_EQ(reader.get(), 0);

    // Another peer dies waiting, and the creator destroys the FIFO under it.
    dieWaiting();
    // Runs the Fifo's destructor, which closes the peers of this process and then destroys the
    // region. The reader has returned by now, so its mapping is no longer in use.
    fifo.reset();
}

TEST(VelSharedFifoTest, DestroyReleasesTheCallsThatAreBlockedOnIt) {
    Fifo fifo;
    shared_fifo_region_s* const peerEnd = fifo.openPeer();
    std::future<int> own = readLater(fifo.region, 1);
    std::future<int> peer = readLater(peerEnd, 1);
    ASSERT_TRUE(eventually([&] { return blockedOn(fifo.region) > 0 && blockedOn(peerEnd) > 0; }));

    // Both calls must come back, the one on the destroyed mapping as well as the one on the
    // peer's.
    ASSERT_EQ(vel_shared_fifo_destroy(fifo.region), 0);
    // Keeps the destructor from destroying it again. The peer's mapping outlives the creator's and
    // is still closed there.
    fifo.region = nullptr;
    EXPECT_EQ(own.get(), ECONNABORTED);
    EXPECT_EQ(peer.get(), ECONNABORTED);
}

TEST(VelSharedFifoTest, CreateRefusesImpossibleCapacitiesAndAHeldObjectButStartsALeftoverAfresh) {
    shared_fifo_region_s* region = nullptr;
    const std::string name = uniqueFifoName();
    // Zero leaves no ring. Adding the header to the two values near ULONG_MAX wraps round to a
    // small size, and LONG_MAX plus the header exceeds the signed size that an object can have.
    for (const unsigned long capacity : {0UL, ULONG_MAX, ULONG_MAX - 100, static_cast<unsigned long>(LONG_MAX)}) {
        EXPECT_EQ(vel_shared_fifo_create(name.c_str(), capacity, &region), EINVAL) << capacity;
        EXPECT_EQ(region, nullptr);
    }
    EXPECT_EQ(vel_shared_fifo_create(nullptr, kCapacity, &region), EINVAL);
    EXPECT_EQ(vel_shared_fifo_create(name.c_str(), kCapacity, nullptr), EINVAL);

    // While its creator holds it, another creator, in this process or in another, leaves it as it is.
    Fifo fifo;
    ASSERT_EQ(fifo.write(100), 0);
    EXPECT_EQ(vel_shared_fifo_create(fifo.name.c_str(), 2 * kCapacity, &region), EEXIST);
    EXPECT_EQ(region, nullptr);
    // The child hands its error code over as its exit code, which keeps only the low eight bits.
    // EEXIST fits into them.
    EXPECT_EQ(exitCodeOf(startChild([&] { _exit(vel_shared_fifo_create(fifo.name.c_str(), kCapacity, &region)); })),
              EEXIST);
    // The refused creators, one of them with twice the capacity, have left the 100 bytes in place.
    EXPECT_EQ(dataAvailable(fifo.region), 100u);

    // Destroyed, it leaves its object behind, and the next creator starts that afresh.
    ASSERT_EQ(vel_shared_fifo_abort(fifo.region), 0);
    // Aborted first, so that the object left behind carries data and an abort, and the next
    // creator must clear both.
    ASSERT_EQ(vel_shared_fifo_destroy(fifo.region), 0);
    ASSERT_EQ(vel_shared_fifo_create(fifo.name.c_str(), 2 * kCapacity, &fifo.region), 0);
    EXPECT_EQ(dataAvailable(fifo.region), 0u);
    EXPECT_EQ(spaceAvailable(fifo.region), 2 * kCapacity);
    // Fills the larger ring to its end, which shows that the object has really grown from 4096 to
    // 8192 bytes of data.
    EXPECT_EQ(fifo.write(2 * kCapacity), 0);

    // So does a creator that dies without destroying it.
    const pid_t creator = startChild([&] {
        // A failed create ends in a normal exit, which the check for a signal below tells apart
        // from the kill.
        if (vel_shared_fifo_create(name.c_str(), kCapacity, &region) != 0) _exit(1);
        kill(getpid(), SIGKILL);
    });
    EXPECT_TRUE(WIFSIGNALED(waitFor(creator)));
    // Whatever marks the name as held must end with the process that held it, or this would be
    // EEXIST.
    ASSERT_EQ(vel_shared_fifo_create(name.c_str(), kCapacity, &region), 0);
    EXPECT_EQ(vel_shared_fifo_destroy(region), 0);
    shm_unlink(name.c_str());
}

TEST(VelSharedFifoTest, ARegionThatTheHostMappedByItselfIsRefusedAndLeftAlone) {
    Fifo fifo;
    ASSERT_EQ(fifo.write(100), 0);

    // Mapped as the layout says, with a page just below it that cannot be read.
    const size_t page = sysconf(_SC_PAGESIZE);
    const size_t size = sizeof(shared_fifo::Region) + kCapacity;
    // Reserves one page more than the region needs, all without access. The object is then mapped
    // over everything but the first page, so a function that looked for something of its own just
    // below the region would fault instead of returning EINVAL.
    void* const space = mmap(nullptr, page + size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(space, MAP_FAILED);
    const int object = shm_open(fifo.name.c_str(), O_RDWR, 0);
    ASSERT_GE(object, 0);
    void* const mapped =
        mmap(static_cast<char*>(space) + page, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, object, 0);
    // A mapping stays valid after its descriptor is closed.
    close(object);
    ASSERT_NE(mapped, MAP_FAILED);

    auto* const region = static_cast<shared_fifo_region_s*>(mapped);
    char data[8] = {};
    unsigned long count = 0;
    EXPECT_EQ(vel_shared_fifo_get_data_available(region, &count), EINVAL);
    EXPECT_EQ(vel_shared_fifo_get_space_available(region, &count), EINVAL);
    EXPECT_EQ(vel_shared_fifo_read(region, data, sizeof data), EINVAL);
    EXPECT_EQ(vel_shared_fifo_write(region, data, sizeof data), EINVAL);
    EXPECT_EQ(vel_shared_fifo_reset(region), EINVAL);
    EXPECT_EQ(vel_shared_fifo_abort(region), EINVAL);
    EXPECT_EQ(vel_shared_fifo_destroy(region), EINVAL);
    EXPECT_EQ(vel_shared_fifo_close(region), EINVAL);
    EXPECT_EQ(count, 0u);
    // Still readable and still 100 bytes: the refused reset, abort and destroy have changed
    // nothing in the shared header.
    EXPECT_EQ(dataAvailable(fifo.region), 100u);
    EXPECT_EQ(munmap(space, page + size), 0);
}

/// What the peer can do to the object, behind the back of the functions.
struct Tampering {
    const char* what;
    // Gets the name to reach the object itself, and the header as the creator's mapping shows it.
    void (*tamper)(const std::string& name, shared_fifo::Region& header);
    // Expected of an open that comes after the tampering.
    int onOpen;
    // 0 means that no use is tried at all, not that a use succeeds.
    int onUse;  ///< By a mapping made before.
};

TEST(VelSharedFifoTest, ABadHeaderOrSizeIsAnErrorAndNeverSteersACopy) {
    // Open compares the capacity with the object but lets bad offsets pass, and each use must
    // refuse those. Valid offsets run from 0 to 4095, so kCapacity is the first bad one.
    const Tampering cases[] = {
        {"shrunk to 100 bytes", [](const std::string& name, shared_fifo::Region&) { resizeObject(name, 100); }, EBADMSG,
         0},
        {"shrunk to a header", [](const std::string& name, shared_fifo::Region&) { resizeObject(name, 192); }, EBADMSG,
         0},
        {"a larger capacity", [](const std::string&, shared_fifo::Region& h) { h.capacity = 1 << 20; }, EBADMSG,
         EBADMSG},
        {"a smaller capacity", [](const std::string&, shared_fifo::Region& h) { h.capacity = 16; }, EBADMSG, EBADMSG},
        {"a read offset past the end", [](const std::string&, shared_fifo::Region& h) { h.readOffset = kCapacity; }, 0,
         EBADMSG},
        {"a write offset past the end", [](const std::string&, shared_fifo::Region& h) { h.writeOffset = ~0UL; }, 0,
         EBADMSG},
    };
    for (const Tampering& tampering : cases) {
        SCOPED_TRACE(tampering.what);
        Fifo fifo;
        // Opened while the header was still good, to show that a check at opening is not relied on
        // later.
        shared_fifo_region_s* before = fifo.openPeer();
        tampering.tamper(fifo.name, *fifo.region);

        shared_fifo_region_s* after = nullptr;
        EXPECT_EQ(vel_shared_fifo_open(fifo.name.c_str(), &after), tampering.onOpen);
        if (after) {
            EXPECT_EQ(vel_shared_fifo_close(after), 0);
        }
        if (tampering.onUse == 0) continue;  // A shrunk object is only safe to open, not to use.

        char data[64] = {};
        // Sixty-four bytes would fit into the empty ring, so only the header can be the reason for
        // the refusal.
        EXPECT_EQ(vel_shared_fifo_write(before, data, sizeof data), tampering.onUse);
        EXPECT_EQ(vel_shared_fifo_read(before, data, sizeof data), tampering.onUse);
        unsigned long count = 0;
        EXPECT_EQ(vel_shared_fifo_get_space_available(before, &count), tampering.onUse);
    }
}

TEST(VelSharedFifoTest, AForkedChildHoldsNoNameOfItsParent) {
    Fifo fifo;
    // Forked while the parent holds the FIFO, so the worker inherits the parent's descriptors and
    // mappings and keeps them while it sleeps. A hold on the name that passed to children would
    // last as long as the worker.
    const pid_t worker = startChild([] {
        for (;;) pause();
    });
    ASSERT_EQ(vel_shared_fifo_destroy(fifo.region), 0);
    fifo.region = nullptr;
    // The worker lives on, and the name is free all the same.
    EXPECT_EQ(vel_shared_fifo_create(fifo.name.c_str(), kCapacity, &fifo.region), 0);
    // While the parent holds it, the name stays held for the child too.
    EXPECT_EQ(exitCodeOf(startChild([&] {
                  shared_fifo_region_s* region = nullptr;
                  _exit(vel_shared_fifo_create(fifo.name.c_str(), kCapacity, &region));
              })),
              EEXIST);
    kill(worker, SIGKILL);
    // Collects the killed worker, so that no zombie stays behind.
    waitFor(worker);
}

TEST(VelSharedFifoTest, AFifoRemovesOnlyItsOwnNameAndARegionClosedIsRefused) {
    const std::string name = uniqueFifoName();
    auto first = std::make_unique<SharedFIFO>(name, kCapacity);
    ASSERT_EQ(shm_unlink(name.c_str()), 0);  // By hand, under the live FIFO.
    // The name is free after the unlink, so this makes a second object under it while the first
    // FIFO still lives on its nameless one.
    const SharedFIFO second(name, kCapacity);
    // Its destructor must notice that the name now belongs to another object and leave it there.
    first.reset();

    shared_fifo_region_s* peer = nullptr;
    ASSERT_EQ(vel_shared_fifo_open(name.c_str(), &peer), 0) << "The second FIFO lost its name";
    EXPECT_EQ(vel_shared_fifo_write(peer, "abc", 3), 0);
    // The bytes arrive at the second FIFO, so the name led the peer to that object and no other.
    EXPECT_EQ(second.getDataAvailable(), 3u);
    ASSERT_EQ(vel_shared_fifo_close(peer), 0);
    unsigned long count = 0;
    EXPECT_EQ(vel_shared_fifo_get_data_available(peer, &count), EINVAL);
    // A second close is refused in the same way as any other use.
    EXPECT_EQ(vel_shared_fifo_close(peer), EINVAL);
}

/// The simulation's end never waits on the peer: while the peer holds the mutex, it sees neither data nor room, and a
/// word it was given goes out once the mutex is free, in order.
TEST(VelSharedFifoTest, TheSimulationsEndNeverWaitsForAPeerThatHoldsTheMutex) {
    const std::string name = uniqueFifoName();
    SharedFIFO fifo(name, kCapacity);
    shared_fifo_region_s* peer = nullptr;
    ASSERT_EQ(vel_shared_fifo_open(name.c_str(), &peer), 0);
    ASSERT_EQ(vel_shared_fifo_write(peer, "12345678", 8), 0);

    ASSERT_EQ(pthread_mutex_lock(&peer->mutex), 0);
    // Runs on another thread because this one holds the mutex, and so that a call that waits can
    // be noticed.
    std::future<void> simulation = std::async(std::launch::async, [&] {
        char word[8] = {};
        // The 8 bytes written above are in the ring, but they cannot be seen without the mutex.
        EXPECT_EQ(fifo.getDataAvailable(), 0u);
        EXPECT_EQ(fifo.getSpaceAvailable(), 0u);
        EXPECT_FALSE(fifo.tryRead(word, 8));
        fifo.writeAtOnce("abcdefgh", 8);
        // Two words wait at once, so that their order can be checked below.
        fifo.writeAtOnce("ijklmnop", 8);
        EXPECT_EQ(fifo.getSpaceAvailable(), 0u);
    });
    const bool done = simulation.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released before the check: if the check fails, the future still waits for its thread on the
    // way out, and that thread may need the mutex.
    pthread_mutex_unlock(&peer->mutex);
    ASSERT_TRUE(done) << "The simulation's end waited for the mutex";
    simulation.get();

    // The words held back count as written by now: 8 bytes from the peer and two words of 8 leave
    // 4096 - 24.
    EXPECT_EQ(fifo.getSpaceAvailable(), kCapacity - 24);
    char bytes[24] = {};
    ASSERT_EQ(vel_shared_fifo_read(peer, bytes, sizeof bytes), 0);
    EXPECT_EQ(std::string(bytes, sizeof bytes), "12345678abcdefghijklmnop");
    EXPECT_EQ(vel_shared_fifo_close(peer), 0);
}

}  // namespace
}  // namespace vadarovozu::test
