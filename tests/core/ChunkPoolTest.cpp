/*
 * Checks the pool that recycles word buffers, first within one thread, then across threads that
 * end, at process exit and when a library that uses it is unloaded. Buffers are kept in lists by
 * size, and a ThreadLists object on a thread's stack hands that thread's lists back when it goes
 * out of scope. The tests that end the process run as death tests, in a child process. All others
 * share one pool, so they return what they take.
 */
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/DynamicVarUInt.h"

namespace vadarovozu::test {
namespace {

ChunkPool& pool() {
    return Data::s_pool;
}

TEST(ChunkPoolTest, HandsOutTheBufferOfExactlyThatSizeWhichWasFreedLast) {
    for (const unsigned size : {1U, 63U, 64U, 500U}) {
        uint64_t* const first = pool().alloc(size);
        uint64_t* const second = pool().alloc(size);
        // The lists work last in, first out: after freeing `first` and then `second`, the next two
        // requests must give `second` and then `first`.
        pool().free(size, first);
        pool().free(size, second);
        // Freeing null must leave the list as it is, or the next request would not return
        // `second`.
        pool().free(size, nullptr);

        uint64_t* const larger = pool().alloc(size + 1);
        EXPECT_TRUE(larger != first && larger != second);
        EXPECT_EQ(pool().alloc(size), second);
        EXPECT_EQ(pool().alloc(size), first);

        pool().free(size, first);
        pool().free(size, second);
        pool().free(size + 1, larger);
    }
}

TEST(ChunkPoolTest, AThreadThatLetsGoOfItsListsGivesItsBuffersBack) {
    // The two tests that count on recycled addresses use different sizes, so buffers left by one
    // cannot satisfy the other.
    constexpr unsigned kSize = 41;
    uint64_t* used = nullptr;
    std::thread([&] {
        const ChunkPool::ThreadLists lists;
        pool().free(kSize, used = pool().alloc(kSize));
    }).join();

    // Were the buffer back on the heap, this would be likely to get its address.
    const std::vector<uint64_t> decoy(kSize);
    EXPECT_EQ(pool().alloc(kSize), used);
    pool().free(kSize, used);
}

TEST(ChunkPoolTest, AThreadThatOnlyDropsWordsDoesNotHoardTheirBuffers) {
    constexpr unsigned kSize = 42;
    pool().free(kSize, pool().alloc(kSize));

    std::set<uint64_t*> distinct;
    for (int round = 0; round < 50; ++round) {
        std::vector<uint64_t*> made(100);
        std::thread([&] {
            const ChunkPool::ThreadLists lists;
            std::generate(made.begin(), made.end(), [] { return pool().alloc(kSize); });
        }).join();
        // The buffers are made on one thread and dropped on another, which never allocates this
        // size in the loop. If this thread kept them all, 50 rounds of 100 would need up to 5000
        // distinct buffers; the limit of 500 demands that later rounds reuse them.
        for (uint64_t* const buffer : made) pool().free(kSize, buffer);
        distinct.insert(made.begin(), made.end());
    }
    EXPECT_LT(distinct.size(), 500U);
}

TEST(ChunkPoolDeathTest, WordsMayBeUsedWhileThreadsEndAndTheProcessExits) {
    struct LateUser {
        // The addition needs new buffers during destruction, at a time when the lists of the
        // thread may be gone.
        ~LateUser() { word = word + Data(100, 1); }
        Data word;
    };
    const auto exitWhileBusy = [] {
        std::thread([] {
            thread_local LateUser user;  // Outlives the thread's lists.
            const ChunkPool::ThreadLists lists;
            user.word = Data(100, 1);
        }).join();

        static std::atomic<bool> busy = false;
        std::thread([] {
            const ChunkPool::ThreadLists lists;
            while (true) busy = !std::vector<Data>(1000, Data(100)).empty();
        }).detach();
        while (!busy) std::this_thread::yield();

        // std::exit destroys this object, so its destructor uses words while the detached thread
        // is still allocating.
        static const LateUser user{Data(100, 1)};
        std::exit(0);
    };
    EXPECT_EXIT(exitWhileBusy(), testing::ExitedWithCode(0), "");
}

bool isMapped(const char* path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.ends_with(path)) return true;
    }
    return false;
}

TEST(ChunkPoolTest, AHostThreadThatUsedWordsLeavesNothingThatKeepsTheLibraryLoaded) {
    // If the library were loaded already, dlclose would just lower its reference count and the
    // last check would prove nothing.
    ASSERT_FALSE(isMapped(VELSIM_WORDS_LIBRARY));
    void* const library = dlopen(VELSIM_WORDS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto exercise = reinterpret_cast<unsigned (*)()>(dlsym(library, "exerciseWords"));
    ASSERT_NE(exercise, nullptr);
    EXPECT_EQ(exercise(), 200U);  // On this thread, which goes on after the library is closed.
    EXPECT_EQ(dlclose(library), 0);
    // dlclose can return 0 and still leave the library mapped, for instance while a thread-local
    // destructor from it is pending, so the memory map has to tell.
    EXPECT_FALSE(isMapped(VELSIM_WORDS_LIBRARY));
}

TEST(ChunkPoolDeathTest, TheLibraryMayBeUnloadedBeforeTheThreadsThatUsedItEnd) {
    const auto useAndUnload = [] {
        void* const library = dlopen(VELSIM_WORDS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        const auto exercise = library ? reinterpret_cast<unsigned (*)()>(dlsym(library, "exerciseWords")) : nullptr;
        // _Exit skips all destructors, so a failed load or a wrong result shows up as exit code 1
        // and nothing else.
        if (!exercise || exercise() != 200) std::_Exit(1);
        dlclose(library);
    };
    const auto unloadWhileInUse = [&] {
        std::thread(useAndUnload).join();  // The thread ends, and gives its buffers back, after the library is closed.
        useAndUnload();
        std::exit(0);
    };
    EXPECT_EXIT(unloadWhileInUse(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vadarovozu::test
