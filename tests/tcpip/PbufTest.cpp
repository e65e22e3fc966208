#include <string_view>

#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

using PbufTest = StackTest;

/// `len` and `tot_len` of each buffer.
using Shape = std::vector<std::pair<int, int>>;

Shape shapeOf(const pbuf* p) {
    Shape shape;
    for (; p; p = p->next) shape.emplace_back(p->len, p->tot_len);
    return shape;
}

Bytes text(std::string_view characters) {
    return {characters.begin(), characters.end()};
}

TEST_F(PbufTest, PoolChainsLoseOnlyTheFirstBuffersHeaderRoom) {
    const struct {
        pbuf_layer layer;
        uint16_t length;
        Shape shape;
    } cases[] = {
        {PBUF_RAW, 0, {{0, 0}}},
        {PBUF_RAW, 1516, {{1516, 1516}}},
        {PBUF_RAW, 1517, {{1516, 1517}, {1, 1}}},
        {PBUF_LINK, 3000, {{1500, 3000}, {1500, 1500}}},
        {PBUF_TRANSPORT, 3000, {{1460, 3000}, {1516, 1540}, {24, 24}}},
    };
    for (const auto& [layer, length, shape] : cases) {
        const PbufPtr p = poolChain(noise(length), layer);
        EXPECT_EQ(shapeOf(p.get()), shape);
        EXPECT_EQ(bytesOf(p.get()), noise(length));
    }
}

TEST_F(PbufTest, AllocationsThatCannotBeMetLeaveNothingBehind) {
    EXPECT_NE(PbufPtr(pbuf_alloc(PBUF_RAW, 32 * 1516, PBUF_POOL)), nullptr);
    EXPECT_EQ(pbuf_alloc(PBUF_RAW, 32 * 1516 + 1, PBUF_POOL), nullptr);
    EXPECT_NE(PbufPtr(pbuf_alloc(PBUF_RAW, 15968, PBUF_RAM)), nullptr);
    EXPECT_EQ(pbuf_alloc(PBUF_RAW, 15969, PBUF_RAM), nullptr);
    EXPECT_EQ(pbuf_alloc(PBUF_TRANSPORT, 65535, PBUF_RAM), nullptr) << "the size must not wrap";
}

TEST_F(PbufTest, HeadersGrowIntoTheLayersRoomAndNoFurther) {
    for (const pbuf_type type : {PBUF_RAM, PBUF_POOL}) {
        for (const auto& [layer, room] :
             {std::pair<pbuf_layer, int16_t>{PBUF_TRANSPORT, 56}, {PBUF_IP, 36}, {PBUF_LINK, 16}, {PBUF_RAW, 0}}) {
            const PbufPtr p(pbuf_alloc(layer, 10, type));
            const uint8_t* data = pbuf_bytes(p.get());
            EXPECT_EQ(pbuf_header(p.get(), room + 1), 1);
            EXPECT_EQ(pbuf_header(p.get(), room), 0);
            EXPECT_EQ(pbuf_bytes(p.get()), data - room);
            EXPECT_EQ(shapeOf(p.get()), (Shape{{10 + room, 10 + room}}));
        }
    }

    uint8_t foreign[20];
    const PbufPtr reference(pbuf_alloc(PBUF_TRANSPORT, sizeof foreign, PBUF_REF));
    reference->payload = foreign;
    EXPECT_EQ(pbuf_header(reference.get(), -14), 0);
    EXPECT_EQ(pbuf_header(reference.get(), 14), 1);
    EXPECT_EQ(pbuf_bytes(reference.get()), foreign + 14);
    expectFatal([&] { pbuf_header(reference.get(), -7); }, "increment_magnitude <= p->len", "src/core/pbuf");
}

TEST_F(PbufTest, ReallocOnlyShrinksAndReturnsWhatItCutsOff) {
    const std::pair<uint16_t, Shape> cases[] = {{400, {{100, 300}, {100, 200}, {100, 100}}},
                                                {250, {{100, 250}, {100, 150}, {50, 50}}},
                                                {200, {{100, 200}, {100, 100}}},
                                                {0, {{0, 0}}}};
    for (const auto& [length, shape] : cases) {
        const PbufPtr p = cutChain(noise(300), {100, 100}, PBUF_IP);
        pbuf_realloc(p.get(), length);
        EXPECT_EQ(shapeOf(p.get()), shape);
        EXPECT_EQ(bytesOf(p.get()), noise(p->tot_len));
    }

    const PbufPtr large(pbuf_alloc(PBUF_RAW, 15000, PBUF_RAM));
    pbuf_realloc(large.get(), 100);
    EXPECT_NE(PbufPtr(pbuf_alloc(PBUF_RAW, 15000, PBUF_RAM)), nullptr);
}

TEST_F(PbufTest, FreeingStopsAtABufferThatIsStillReferredTo) {
    pbuf* tail = cutChain(noise(5), {2}).release();
    pbuf* head = pbuf_alloc(PBUF_RAW, 1, PBUF_ROM);
    pbuf_chain(head, tail);
    EXPECT_EQ(shapeOf(head), (Shape{{1, 6}, {2, 5}, {3, 3}}));
    EXPECT_EQ(pbuf_clen(head), 3);
    EXPECT_EQ(pbuf_free(head), 1);

    head = pbuf_alloc(PBUF_RAW, 1, PBUF_POOL);
    pbuf_chain(head, tail);
    EXPECT_EQ(pbuf_dechain(head), tail);
    EXPECT_EQ(shapeOf(head), (Shape{{1, 1}}));

    pbuf_cat(head, tail);
    EXPECT_EQ(pbuf_dechain(head), nullptr);
    EXPECT_EQ(pbuf_free(head), 1);
    expectFatal([] { pbuf_free(nullptr); }, "p != NULL", "src/core/pbuf");
}

TEST_F(PbufTest, CustomBuffersStayInsideTheirMemoryAndGoBackToTheirMaker) {
    static pbuf* returned = nullptr;
    alignas(4) uint8_t memory[120];
    pbuf_custom custom{};
    custom.custom_free_function = [](pbuf* p) { returned = p; };

    EXPECT_EQ(pbuf_alloced_custom(PBUF_LINK, 100, PBUF_REF, &custom, memory, 115), nullptr);
    EXPECT_EQ(pbuf_alloced_custom(PBUF_LINK, 100, PBUF_REF, &custom, memory + 1, 118), nullptr);
    ASSERT_EQ(pbuf_alloced_custom(PBUF_LINK, 100, PBUF_RAM, &custom, memory + 1, 119), &custom);
    EXPECT_EQ(pbuf_bytes(&custom), memory + 20);
    pbuf_realloc(&custom, 50);
    EXPECT_EQ(pbuf_free(&custom), 1);
    EXPECT_EQ(returned, &custom);
}

TEST_F(PbufTest, CopiesBetweenChainsThatAreCutDifferently) {
    const Bytes content = noise(40);
    const PbufPtr from = cutChain(content, {3, 0, 20});
    PbufPtr to = cutChain(Bytes(45), {1, 30, 0});
    EXPECT_EQ(pbuf_copy(to.get(), from.get()), ERR_OK);
    EXPECT_EQ(bytesOf(to.get()), join(content, Bytes(5)));
    expectFatal([&] { pbuf_copy(from.get(), to.get()); }, "pbuf_copy: target not big enough to hold source",
                "src/core/pbuf");

    Bytes out(50);
    EXPECT_EQ(pbuf_copy_partial(from.get(), out.data(), 50, 2), 38);
    EXPECT_EQ(out, join(ByteView(content).subspan(2), Bytes(12)));
    EXPECT_EQ(pbuf_get_at(from.get(), 3), content[3]);
    EXPECT_EQ(pbuf_get_at(from.get(), 40), 0);

    EXPECT_EQ(pbuf_take(to.get(), noise(46, 2).data(), 46), ERR_ARG);
    EXPECT_EQ(pbuf_take(to.get(), noise(45, 2).data(), 45), ERR_OK);
    to.reset(pbuf_coalesce(to.release(), PBUF_LINK));
    EXPECT_EQ(shapeOf(to.get()), (Shape{{45, 45}}));
    EXPECT_EQ(bytesOf(to.get()), noise(45, 2));
    EXPECT_EQ(pbuf_header(to.get(), 16), 0);

    const PbufPtr tooLargeForTheHeap = poolChain(noise(16000));
    EXPECT_EQ(pbuf_coalesce(tooLargeForTheHeap.get(), PBUF_RAW), tooLargeForTheHeap.get());
}

TEST_F(PbufTest, SearchesFindTheFirstMatchAcrossBuffers) {
    const std::string_view haystack = "aaababcabd";
    const PbufPtr p = cutChain(text(haystack), {2, 0, 4});
    for (const char* needle : {"aab", "ab", "abc", "abd", "d", "aaababcabd", "abe", "bdx", "aaababcabda"}) {
        const auto length = static_cast<uint16_t>(std::string_view(needle).size());
        EXPECT_EQ(pbuf_strstr(p.get(), needle), static_cast<uint16_t>(haystack.find(needle))) << needle;
        EXPECT_EQ(pbuf_memfind(p.get(), needle, length, 3), static_cast<uint16_t>(haystack.find(needle, 3))) << needle;
    }
    EXPECT_EQ(pbuf_strstr(p.get(), ""), 0xFFFF);
    EXPECT_EQ(pbuf_strstr(p.get(), nullptr), 0xFFFF);

    EXPECT_EQ(pbuf_memcmp(p.get(), 1, "xababc", 6), 1);
    EXPECT_EQ(pbuf_memcmp(p.get(), 1, "aaxabc", 6), 3);
    EXPECT_EQ(pbuf_memcmp(p.get(), 8, "bd\0", 3), 3) << "a byte that is not there equals nothing";
    EXPECT_EQ(pbuf_memcmp(p.get(), 10, "d", 1), 0xFFFF);
}

}  // namespace
}  // namespace vadarovozu::test
