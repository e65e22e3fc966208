#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/mem.h"
#include "tcpip/src/core/memp.h"
#include "tests/support/Files.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

using MemoryTest = StackTest;

uint8_t* allocate(int size) {
    return static_cast<uint8_t*>(mem_malloc(static_cast<uint16_t>(size)));
}

/// Where a block of that size would go now.
uint8_t* placeFor(int size) {
    uint8_t* block = allocate(size);
    mem_free(block);
    return block;
}

TEST_F(MemoryTest, RoundsSizesUpAndRefusesWhatCannotFit) {
    for (const auto& [size, taken] : {std::pair{1, 12}, {12, 12}, {13, 16}, {1001, 1004}}) {
        uint8_t* block = allocate(size);
        EXPECT_EQ(placeFor(1) - block, taken + 8) << size;
        mem_free(block);
    }
    EXPECT_NE(placeFor(15992), nullptr);
    for (const int size : {0, 15993, 16001, 65533, 65535}) EXPECT_EQ(placeFor(size), nullptr) << size;
}

TEST_F(MemoryTest, SplitsOffATailOnlyIfItMakesABlock) {
    uint8_t* hole = allocate(100);
    uint8_t* fence = allocate(12);
    mem_free(hole);
    for (const auto& [size, next] : {std::pair{80, hole + 88}, {84, fence + 20}}) {
        EXPECT_EQ(allocate(size), hole);
        EXPECT_EQ(placeFor(12), next) << "allocated with " << size;
        mem_free(hole);

        EXPECT_EQ(mem_trim(allocate(100), static_cast<uint16_t>(size)), hole);
        EXPECT_EQ(placeFor(12), next) << "trimmed to " << size;
        mem_free(hole);
    }
    mem_free(fence);
}

TEST_F(MemoryTest, TrimmingGivesEvenASmallTailToAFreeNeighbour) {
    uint8_t* block = allocate(100);
    EXPECT_EQ(mem_trim(block, 96), block);
    EXPECT_EQ(placeFor(16000 - 96 - 16), block + 96 + 8);
    EXPECT_EQ(mem_trim(block, 16001), nullptr);
    mem_free(block);
}

TEST_F(MemoryTest, RandomUseKeepsBlocksApartAndLeavesOneFreeBlock) {
    std::mt19937 random(1);
    std::map<uint8_t*, Bytes> blocks;
    for (uint32_t step = 1; step < 20000; ++step) {
        if (blocks.empty() || random() % 2 == 0) {
            const Bytes content = noise(1 + random() % 900, step);
            uint8_t* block = allocate(static_cast<int>(content.size()));
            if (!block) continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 4, 0U);
            std::ranges::copy(content, block);
            ASSERT_TRUE(blocks.emplace(block, content).second);
            continue;
        }
        auto& [block, content] = *std::next(blocks.begin(), random() % blocks.size());
        ASSERT_EQ(std::memcmp(block, content.data(), content.size()), 0) << step;
        if (random() % 3 == 0) {
            content.resize(1 + random() % content.size());
            mem_trim(block, static_cast<uint16_t>(content.size()));
        } else {
            mem_free(blocks.extract(block).key());
        }
    }
    for (const auto& [block, content] : blocks) mem_free(block);
}

TEST_F(MemoryTest, CallocClearsAndDoesNotLetTheProductWrap) {
    mem_free(std::memset(allocate(60), 0xAA, 60));
    auto* block = static_cast<uint8_t*>(mem_calloc(6, 10));
    EXPECT_EQ(Bytes(block, block + 60), Bytes(60));
    mem_free(block);
    EXPECT_EQ(mem_calloc(257, 256), nullptr);
}

TEST_F(MemoryTest, PoolsHoldTheirNumberOfElementsAndReuseTheLastOneFreed) {
    const std::pair<memp_t, size_t> pools[] = {{MEMP_TCP_PCB, 64},  {MEMP_TCP_PCB_LISTEN, 64}, {MEMP_TCP_SEG, 16},
                                               {MEMP_REASSDATA, 5}, {MEMP_FRAG_PBUF, 15},      {MEMP_PBUF, 30},
                                               {MEMP_PBUF_POOL, 32}};
    for (const auto& [pool, count] : pools) {
        std::set<void*> elements;
        while (void* element = memp_malloc(pool)) elements.insert(element);
        EXPECT_EQ(elements.size(), count) << kPools[pool].name;
        for (void* element : elements) memp_free(pool, element);
        memp_free(pool, nullptr);
        EXPECT_EQ(memp_malloc(pool), *elements.rbegin());
        memp_free(pool, *elements.rbegin());
    }
}

TEST_F(MemoryTest, MisuseIsFatalAndNamesTheModule) {
    uint8_t* block = allocate(16);
    alignas(4) static uint8_t elsewhere[16];
    expectFatal([&] { mem_trim(block, 17); }, "mem_trim can only shrink memory", "src/core/mem");
    expectFatal([&] { mem_free(block + 1); }, "mem_free: .*aligned", "src/core/mem");
    expectFatal([] { mem_free(elsewhere); }, "mem_free: .*in the heap", "src/core/mem");
    mem_free(block);
    expectFatal([&] { mem_free(block); }, "mem_free: mem->used", "src/core/mem");
    expectFatal([] { memp_malloc(MEMP_MAX); }, "memp_malloc: type < MEMP_MAX", "src/core/memp");
}

TEST(TraceTest, PrintsWhatSharesABitWithTheFlags) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0, ""}, {0x40, "flow 2\n"}, {0x21, "state\nsevere\n"}, {0x80, "plain\nflow 2\nstate\nsevere\n"}};
    for (const auto& [flags, expected] : cases) {
        const std::string trace = standardOutputOf([bits = flags] {
            debug_flags = bits;
            netstack_trace(kTrace, "plain");
            netstack_trace(kTraceFlow, "flow %d", 2);
            netstack_trace(kTraceState, "state");
            netstack_trace(kTraceSevere, "severe");
            debug_flags = 0;
        });
        EXPECT_EQ(trace, expected);
    }
}

}  // namespace
}  // namespace vadarovozu::test
