// A simulation library is loaded and unloaded again and again, with handles that were destroyed and handles that still
// run, and processes exit in the middle of their simulations, one with a library closed under a running handle. None of
// it may crash, hang or leave anything behind.

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "tests/strain/Leftovers.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Simulation.h"

namespace vadarovozu::test {
namespace {

using testing::IsEmpty;

constexpr const char* kLibraries[] = {SHIPPED_LIBRARY, LOOPBACK_LIBRARY, MEMORY_LIBRARY};
constexpr int kLoads = 12;
constexpr int kChildren = 6;

bool isMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.ends_with(path)) return true;
    }
    return false;
}

// The thread sanitizer's runtime keeps the first library that a process loads.
#ifdef __has_feature
constexpr bool kUnloadsForReal = !__has_feature(thread_sanitizer);
#else
constexpr bool kUnloadsForReal = true;
#endif

void expectUnloaded(const char* path) {
    if (kUnloadsForReal) {
        EXPECT_FALSE(isMapped(path)) << path << " stayed loaded";
    }
}

/// The libraries must be unloaded at first, as they are in a process of the test's own.
bool noneIsLoaded() {
    return std::ranges::none_of(kLibraries, isMapped);
}

/// A library that is loaded for the length of one object's life.
class Loaded {
public:
    explicit Loaded(const char* path) : m_library(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(m_library, nullptr) << dlerror();
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        if (m_library) {
            EXPECT_EQ(dlclose(m_library), 0) << dlerror();
        }
    }

    template <class Function>
    Function* function(const char* name) const {
        return reinterpret_cast<Function*>(m_library ? dlsym(m_library, name) : nullptr);
    }

    int initialize(vel_tsi_handle** handle, const std::string& name, int id) const {
        return function<decltype(vel_tsi_initialize)>("vel_tsi_initialize")(handle, name.c_str(), id);
    }
    int reset(vel_tsi_handle* handle) const { return function<decltype(vel_tsi_reset)>("vel_tsi_reset")(handle); }
    int destroy(vel_tsi_handle* handle) const { return function<decltype(vel_tsi_destroy)>("vel_tsi_destroy")(handle); }

private:
    void* const m_library;
};

/// Calls `load` for each library in turn, and checks after each call that the library is gone with all that it made.
/// The host's calls come from the test's main thread, which lives on after each library is closed.
void loadInTurn(const std::function<void(const char* path, const std::string& name)>& load) {
    setenv("VELRAMSIZE", "3072", 1);
    const std::string name = uniqueSimulationName();
    std::thread([] {}).join();  // A sanitizer may start a thread of its own with the first.
    const Leftovers before = Leftovers::now(name);
    for (int i = 0; i < kLoads; ++i) {
        const char* const path = kLibraries[i % std::size(kLibraries)];
        load(path, name);
        expectUnloaded(path);
        expectSame(before, Leftovers::now(name), std::string("after unloading ") + path);
    }
}

TEST(LibraryLifeTest, ALibraryWhoseHandlesAreDestroyedUnloadsAndLeavesNothingBehind) {
    if (!noneIsLoaded()) GTEST_SKIP() << "Another test of this process keeps a library loaded.";
    loadInTurn([](const char* path, const std::string& name) {
        const Loaded library(path);
        vel_tsi_handle* handles[2] = {};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(library.initialize(&handles[i], name, i), VEL_TSI_OK);
            EXPECT_EQ(library.reset(handles[i]), VEL_TSI_OK);
        }
        for (vel_tsi_handle* handle : handles) EXPECT_EQ(library.destroy(handle), VEL_TSI_OK);
    });
}

TEST(LibraryLifeTest, ALiveHandleKeepsItsLibraryLoadedAndWorkingUntilItIsDestroyed) {
    if (!noneIsLoaded()) GTEST_SKIP() << "Another test of this process keeps a library loaded.";
    loadInTurn([](const char* path, const std::string& name) {
        vel_tsi_handle* handle = nullptr;
        {
            const Loaded library(path);
            EXPECT_EQ(library.initialize(&handle, name, 0), VEL_TSI_OK);
        }
        EXPECT_TRUE(isMapped(path)) << "a running simulation lost its code";
        const Loaded again(path);
        EXPECT_EQ(again.reset(handle), VEL_TSI_OK);
        EXPECT_EQ(again.destroy(handle), VEL_TSI_OK);
    });
}

TEST(LibraryLifeTest, ACHostThatClosesTheLibraryLeavesNoneOfItMapped) {
    if (!kUnloadsForReal) GTEST_SKIP() << "The thread sanitizer keeps libraries loaded.";
    setenv("VELRAMSIZE", "3072", 1);
    const std::string name = uniqueSimulationName();
    const Leftovers before = Leftovers::now(name);
    for (const char* path : kLibraries) {
        const pid_t host = fork();
        if (host == 0) {
            execl(UNLOADING_HOST, UNLOADING_HOST, path, name.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(host, &status, 0), host);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << ": " << status;
        expectSame(before, Leftovers::now(name), std::string("after the C host of ") + path);
    }
}

size_t threadsOfThisProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

TEST(LibraryLifeTest, AFifoThreadHeldUpByAStoppedPeerKeepsItsLibraryLoadedAfterTheHostClosesIt) {
    if (!kUnloadsForReal) GTEST_SKIP() << "The thread sanitizer keeps libraries loaded.";
    if (isMapped(LOOPBACK_LIBRARY)) GTEST_SKIP() << "Another test of this process keeps the library loaded.";
    {
        setenv("VELRAMSIZE", "3072", 1);
        const std::string name = uniqueSimulationName();
        const size_t threadsBefore = threadsOfThisProcess();
        int held[2];
        ASSERT_EQ(pipe(held), 0);
        pid_t peer = -1;
        {
            const Loaded library(LOOPBACK_LIBRARY);
            vel_tsi_handle* handle = nullptr;
            ASSERT_EQ(library.initialize(&handle, name, 0), VEL_TSI_OK);
            auto* const open = library.function<decltype(vel_shared_fifo_open)>("vel_shared_fifo_open");
            const std::string fifo = streamFifoName(name, 0, 0, false);
            // The peer takes the FIFO's mutex, as one following the layout does, and is stopped holding it.
            peer = startChild([&] {
                shared_fifo_region_s* region = nullptr;
                if (open(fifo.c_str(), &region) != 0) _exit(1);
                auto* const mutex = reinterpret_cast<pthread_mutex_t*>(region);
                if (pthread_mutex_lock(mutex) != 0) _exit(2);
                if (write(held[1], "", 1) != 1) _exit(3);
                raise(SIGSTOP);
                pthread_mutex_unlock(mutex);
            });
            char byte = 0;
            ASSERT_EQ(read(held[0], &byte, 1), 1);
            int status = 0;
            ASSERT_EQ(waitpid(peer, &status, WUNTRACED), peer);
            ASSERT_TRUE(WIFSTOPPED(status));
            EXPECT_EQ(library.destroy(handle), VEL_TSI_OK);
        }
        close(held[0]);
        close(held[1]);
        // The FIFO's threads wait for the stopped peer, and need their code once it goes on.
        EXPECT_TRUE(isMapped(LOOPBACK_LIBRARY)) << "the library was unloaded under a thread that still runs";
        ASSERT_EQ(kill(peer, SIGCONT), 0);
        EXPECT_EQ(exitCodeOf(peer), 0);
        EXPECT_TRUE(eventually([&] { return threadsOfThisProcess() == threadsBefore; }))
            << "the threads that waited for the peer did not end";
    }
}

/// Runs `body` in a child process that exits by itself, and answers how it ended.
template <class Body>
int exitStatusOf(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::exit(0);
    }
    int status = 0;
    if (!eventually([&] { return waitpid(child, &status, WNOHANG) == child; })) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the child process hung";
    }
    return status;
}

TEST(LibraryLifeTest, AProcessThatExitsWhileSimulationsRunLeavesNothingBehind) {
    setenv("VELRAMSIZE", "3072", 1);
    const DesignLibrary shipped("velsim");
    const DesignLibrary loopback("loopback_design");
    const DesignLibrary memory("memory_design");
    for (int child = 0; child < kChildren; ++child) {
        const std::string name = uniqueSimulationName();
        // A process that had this one's number before it may have left names that look like ours.
        const std::set<std::string> namesBefore = Leftovers::now(name).sharedMemory;
        int images[2];
        ASSERT_EQ(pipe(images), 0);
        const int status = exitStatusOf([&] {
            close(images[0]);
            vel_tsi_handle* handles[3] = {};
            const DesignLibrary* libraries[] = {&shipped, &loopback, &memory};
            for (int i = 0; i < 3; ++i) {
                if (libraries[i]->vel_tsi_initialize(&handles[i], name.c_str(), i) != VEL_TSI_OK) _exit(10);
            }
            // A host thread waits for an interrupt that will not come, words are on their way, and the count runs.
            std::thread([&loopback, waited = handles[1]] {
                loopback.vel_tsi_wait_stream_irq_cb(waited, 0, nullptr, nullptr);
            }).detach();
            const HostStream stream(loopback, streamFifoName(name, 1, 0, false));
            stream.writeWords({1, 2, 3});
            shipped.vel_tsi_set_mapped_element(handles[0], 64, -1, 0xF);
            for (const std::string& image : mappedMemoryImages()) {
                if (write(images[1], (image + "\n").c_str(), image.size() + 1) < 0) _exit(11);
            }
            if (child % 2) shipped.vel_tsi_destroy(handles[0]);
            const Loaded closed(LOOPBACK_LIBRARY);
            vel_tsi_handle* abandoned = nullptr;
            if (closed.initialize(&abandoned, name, 3) != VEL_TSI_OK) _exit(12);
        });
        close(images[1]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);

        std::set<std::string> mapped;
        char bytes[4096];
        std::string text;
        for (ssize_t size; (size = read(images[0], bytes, sizeof bytes)) > 0;) text.append(bytes, size);
        close(images[0]);
        std::istringstream lines(text);
        for (std::string image; std::getline(lines, image);) mapped.insert(image);
        EXPECT_EQ(mapped.size(), 1u);
        EXPECT_THAT(remaining(mapped), IsEmpty());
        EXPECT_EQ(Leftovers::now(name).sharedMemory, namesBefore);
    }
}

}  // namespace
}  // namespace vadarovozu::test
