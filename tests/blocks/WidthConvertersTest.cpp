/*
 * Feeds letters through the width converters and a pull-to-push adapter and checks in which cycle
 * each word comes out. The timeline tests compare four strings per case, one character per cycle,
 * for starving, stalling, delivery and completion. The other tests build a Chain, step it a number
 * of cycles and look at the collected values or at the failure.
 */
#include "blocks/DualAspectMux.h"
#include "blocks/DualAspectReg.h"
#include "blocks/PullToPushAdapter.h"
#include "tests/blocks/Chain.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

/// Words of `perWord` letters each, the first letter in the lowest byte.
std::vector<Data> packed(const std::string& text, unsigned perWord) {
    std::vector<Data> words;
    for (size_t at = 0; at < text.size(); at += perWord) {
        Data word(8 * perWord, 0);
        // Letter i lands in bits 8*i to 8*i+7, so "abcd" becomes 0x64636261. The text length must
        // be a multiple of `perWord`, as at() throws past the end.
        for (unsigned i = 0; i < perWord; ++i) word.set_bits(static_cast<int>(8 * i), 8, text.at(at + i));
        words.push_back(word);
    }
    return words;
}

TEST(PullToPushTest, AdapterAndNarrowMuxPassAWordInEveryCycle) {
    const std::vector<Timeline> cases = {
        // starved     stalled       delivered     done
        {"..........", "..........", "..abc.....", "....######"},
        {"..........", ".##.......", "....abc...", "......####"},
        {".#........", "..........", "..a.bc....", ".....#####"},
        {"..........", "...##.....", "..ab..c...", "......####"},
    };
    expectTimelines<PullToPushAdapterSync>(letters("abc"), cases);
    // With a multiple of 1 a word is its own last slice, so the mux has to match the adapter's
    // timing exactly.
    expectTimelines<DualAspectMuxSync>(letters("abc"), cases, 8U, 1U);
}

TEST(DualAspectMuxTest, SendsTheLowestSliceFirstAndPullsWithTheLast) {
    const std::vector<Timeline> cases = {
        // starved       stalled         delivered       done
        {"..............", "..............", "..abcdefgh....", ".........#####"},
        {"..............", "...##.........", "..ab..cdefgh..", "...........###"},
        // Starved between two words, the block is idle but not done.
        {"....##........", "..............", "..abcd..efgh..", "...........###"},
    };
    expectTimelines<DualAspectMuxSync>(packed("abcdefgh", 4), cases, 8U, 4U);
}

TEST(DualAspectRegTest, GathersTheFirstWordIntoTheLowestSlice) {
    const std::vector<Timeline> cases = {
        // starved     stalled       delivered     done
        {"..........", "..........", "..a..c....", "......####"},
        {"..........", "..#.......", "...a..c...", ".......###"},
        {".#........", "..........", "...a..c...", ".......###"},
    };
    // Two letters make one word, and the timeline shows its lowest byte: 'a' stands for "ab" and
    // 'c' for "cd".
    expectTimelines<DualAspectRegSync>(letters("abcd"), cases, 8U, 2U);

    // The first letter 'd' (0x64) goes lowest and the fourth, 'a' (0x61), highest, which gives
    // 0x61626364.
    Chain chain({std::make_shared<DualAspectRegSync>("reg", 8, 4)}, letters("dcbahgfe"));
    chain.step(12);
    EXPECT_THAT(chain.collector().values(), testing::ElementsAre(0x61626364, 0x65666768));
}

TEST(DualAspectRegTest, DropsAnUnfinishedWordOnReset) {
    Chain chain({std::make_shared<DualAspectRegSync>("reg", 8, 4)}, letters("xyz"));
    chain.feeder().ends = false;
    chain.step(5);
    chain.reset();
    // Were any of x, y or z still held, the new letters would land in the wrong slices and the
    // word would differ from 0x64636261.
    chain.feeder().feed(letters("abcd"));
    chain.step(6);
    EXPECT_THAT(chain.collector().values(), testing::ElementsAre(0x64636261));
}

TEST(WidthConverterTest, RefusesBadMultiplesAndWidths) {
    EXPECT_FAILS(DualAspectMuxSync("mux", 8, 0), "input multiple 0 but should be positive");
    EXPECT_FAILS(DualAspectRegSync("reg", 8, 0), "output multiple 0 but should be positive");

    Chain reg({std::make_shared<DualAspectRegSync>("reg", 8, 4)}, wordsOf(16, {1}));
    EXPECT_FAILS(reg.step(2), "input data size 16 but expected 8");
    // The mux takes words of 8 * 4 = 32 bits, and it is the assignment of the 16-bit word that
    // refuses the width.
    Chain mux({std::make_shared<DualAspectMuxSync>("mux", 8, 4)}, wordsOf(16, {1}));
    EXPECT_FAILS(mux.step(2), "When assigning to a DynamicVarUInt LHS(32) != RHS(16)");
}

}  // namespace
}  // namespace vadarovozu::test
