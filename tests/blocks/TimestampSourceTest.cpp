/*
 * Checks the word that a timestamp source offers: a marker on top, then optionally the date and
 * time as decimal digits, then optionally a binary count of the time. StoppedClockSource replaces
 * the clock with a fixed time, so that the layout and the range limits can be compared exactly.
 * The last test uses the real clock, and brackets its stamps between two readings of
 * microsecondsNow().
 */
#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include <gmock/gmock.h>

#include "blocks/TimestampSource.h"
#include "tests/support/Failure.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

/// 2024-02-29 13:45:07.123456 UTC.
constexpr TimestampSourceSync::Time kLeapDay{.seconds = 1709214307, .microseconds = 123456};

/// A timestamp source whose clock stands still.
class StoppedClockSource : public TimestampSourceSync {
public:
    StoppedClockSource(unsigned digits, bool binary, bool bcd, Time time = kLeapDay)
        : ManagerBlockSync("stamp"), TimestampSourceSync("stamp", digits, binary, bcd), m_time(time) {}

private:
    // peekOutput() gets its time from here, so a source can be checked right after construction,
    // without running a cycle.
    Time readClock() const override { return m_time; }

    const Time m_time;
};

uint64_t microsecondsNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

std::string hexOf(const Data& word) {
    std::ostringstream text;
    text << word;
    return text.str();
}

TEST(TimestampSourceTest, LaysOutTheBinaryCountTheDigitsAndTheMarker) {
    // The marker takes 2 bits, the date 32, the time of day 24 plus 4 for each fraction digit, and
    // the binary count 64. One digit with both parts gives 2 + 32 + 28 + 64 = 126. The binary
    // count is in units of the last fraction digit: 1709214307.1 s is 17092143071 tenths, or
    // 0x3FAC567DF.
    const struct {
        unsigned digits;
        bool binary;
        bool bcd;
        unsigned width;
        std::string hex;  // Marker, date, time of day with the fraction digits, binary count.
    } cases[] = {
        {0, true, false, 66,
         "2"
         "0000000065E08A63"},
        {3, true, false, 66,
         "2"
         "0000018DF51C9333"},  // Milliseconds.
        {9, true, false, 66,
         "2"
         "17B8595B451BE800"},
        {3, false, true, 70,
         "2"
         "20240229"
         "134507123"},
        {0, false, true, 58,
         "2"
         "20240229"
         "134507"},
        {9, false, true, 94,
         "2"
         "20240229"
         "134507123456000"},  // The clock counts microseconds.
        {12, false, true, 106,
         "2"
         "20240229"
         "134507123456000000"},
        {1, true, true, 126,
         "2"
         "20240229"
         "1345071"
         "00000003FAC567DF"},
        {0, false, false, 2, "2"},
    };
    for (const auto& c : cases) {
        const StoppedClockSource source(c.digits, c.binary, c.bcd);
        const Data& word = source.peekOutput(0);
        EXPECT_EQ(word.size(), c.width);
        // The hexadecimal text has a digit for each 4 bits of the width, the marker's 2 bits at the top.
        EXPECT_EQ(hexOf(word), c.hex) << c.digits << " digits, binary " << c.binary << ", BCD " << c.bcd;
    }
}

TEST(TimestampSourceTest, RefusesDigitsThatTheBinaryCountCannotHold) {
    // The refusal comes on construction, even though kLeapDay itself would still fit: 1709214307
    // times 10^10 is below 2^64. Decimal digits have no such limit.
    EXPECT_FAILS(StoppedClockSource(10, true, false),
                 "Timestamp source 'stamp': a 64-bit count cannot hold the time with 10 fraction digits; 9 at most.");
    EXPECT_NO_THROW(StoppedClockSource(10, false, true));

    // Nine digits hold the time until 2554.
    const StoppedClockSource late(9, true, false, {.seconds = 18'446'744'074, .microseconds = 0});
    EXPECT_FAILS(late.peekOutput(0), "Timestamp source 'stamp': a 64-bit count cannot hold the time 18446744074 s.");
}

TEST(TimestampSourceTest, OffersTheClockInEveryCycleAndNeverEnds) {
    TestDesign design;
    // Six fraction digits make the count one of microseconds, the unit of microsecondsNow().
    auto& source = design.add<TimestampSourceSync>("stamp", 6, true, false);
    auto& collector = design.add<PullCollector>();
    collector.connectPullInput("in", source, "stamp");

    const uint64_t before = microsecondsNow();
    design.step(20);
    const uint64_t after = microsecondsNow();
    const std::vector<uint64_t> stamps = collector.values();
    ASSERT_EQ(stamps.size(), 20);
    EXPECT_GE(stamps.front(), before);
    EXPECT_LE(stamps.back(), after);
    // Equal neighbours are allowed, because several cycles can fall within one microsecond.
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    EXPECT_FALSE(source.isPullOutputEmpty(0) || source.isPullOutputDone(0));
}

}  // namespace
}  // namespace vadarovozu::test
