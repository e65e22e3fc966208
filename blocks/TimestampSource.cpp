/*
 * Renders the wall clock into one data word whenever the pull output is peeked. The constructor
 * fixes the layout and the decimal scaling, and writes the marker once. Each peek then takes a
 * single clock reading and overwrites the enabled fields in place: the binary count is computed
 * anew, while the calendar digits are kept until the second changes. The reference returned is to
 * that one shared word, so a later peek changes what it shows.
 */
#include "blocks/TimestampSource.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "core/BitField.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

constexpr unsigned kBinaryBits = 64;
constexpr unsigned kClockDigits = 6;  // The clock counts microseconds.
constexpr unsigned kDigitBits = 4;
constexpr unsigned kHhmmssBits = 6 * kDigitBits;
constexpr unsigned kDateBits = 8 * kDigitBits;
constexpr unsigned kMarkerBits = 2;
constexpr uint64_t kMarker = 2;
/// Ten digits would overflow the count in 2028, nine hold it until 2554.
constexpr unsigned kMaxBinaryDigits = 9;

uint64_t powerOfTen(unsigned exponent) {
    uint64_t power = 1;
    while (exponent-- > 0) power *= 10;
    return power;
}

/// `value` as `count` BCD digits, the least significant lowest.
uint64_t bcd(uint64_t value, unsigned count) {
    // Digits above `count` are dropped: 59 gives 9 | 5 << 4 = 0x59 for a count of 2, but just 9
    // for a count of 1.
    uint64_t digits = 0;
    for (unsigned i = 0; i < count; ++i, value /= 10) digits |= (value % 10) << (kDigitBits * i);
    return digits;
}

unsigned widthOf(unsigned digits, bool binary, bool bcd) {
    // With 6 digits and both parts: 64 + (24 + 24 + 32) + 2 = 146 bits.
    return (binary ? kBinaryBits : 0) + (bcd ? kDigitBits * digits + kHhmmssBits + kDateBits : 0) + kMarkerBits;
}

}  // namespace

// The scales are computed before the body can refuse `digits`, so each clamps it; 6 - 8 would wrap
// around. Divisor and scale are 1000 and 1 for 3 digits, 1 and 100 for 8.
TimestampSourceSync::TimestampSourceSync(const std::string& name, unsigned int digits, bool binary, bool bcd)
    : ManagerBlockSync(name),
      m_digits(digits),
      m_binary(binary),
      m_bcd(bcd),
      m_unitsPerSecond(powerOfTen(std::min(digits, kMaxBinaryDigits))),
      m_clockDivisor(powerOfTen(kClockDigits - std::min(digits, kClockDigits))),
      m_fractionScale(powerOfTen(std::clamp(digits, kClockDigits, kMaxBinaryDigits) - kClockDigits)),
      m_word(widthOf(digits, binary, bcd), 0UL) {
    // Without the binary count, more digits are accepted, as they only add zeros to the BCD
    // fraction.
    if (binary && digits > kMaxBinaryDigits) {
        VELSIM_THROW(
            "Timestamp source '%1%': a 64-bit count cannot hold the time with %2% fraction digits; %3% at most.", name,
            digits, kMaxBinaryDigits);
    }
    registerPullOutput(name);
    // Nothing else is ever written there.
    m_word.set_bits(static_cast<int>(m_word.size() - kMarkerBits), kMarkerBits, kMarker);
}

TimestampSourceSync::Time TimestampSourceSync::readClock() const {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {.seconds = now.tv_sec, .microseconds = static_cast<uint32_t>(now.tv_nsec / 1000)};
}

const Data& TimestampSourceSync::peekOutput(t_port_number) const {
    const Time time = readClock();
    if (m_binary) writeBinaryCount(time);
    if (m_bcd) writeDigits(time);
    return m_word;
}

void TimestampSourceSync::writeBinaryCount(const Time& time) const {
    // The division comes first to cut off what is not shown: 123456 µs become 123 with 3 digits
    // and 12345600 with 8.
    const uint64_t fraction = time.microseconds / m_clockDivisor * m_fractionScale;
    const auto seconds = static_cast<uint64_t>(time.seconds);
    // The limit is rearranged so that the test itself cannot overflow. The sign needs its own
    // test: with 0 digits, -1 converts to the largest count and would pass the other.
    if (time.seconds < 0 || seconds > (std::numeric_limits<uint64_t>::max() - fraction) / m_unitsPerSecond) {
        VELSIM_THROW("Timestamp source '%1%': a 64-bit count cannot hold the time %2% s.", getName(), time.seconds);
    }
    m_word.set_bits(0, kBinaryBits, seconds * m_unitsPerSecond + fraction);
}

void TimestampSourceSync::writeDigits(const Time& time) const {
    if (time.seconds != m_brokenDownSecond) breakDown(time.seconds);
    // Fraction digits beyond the clock's are the lowest, and stay 0.
    const unsigned clockDigits = std::min(m_digits, kClockDigits);
    // With 8 digits after a binary count, the fraction starts at 64 + 4 × 2 = 72 and hhmmss at 96.
    const unsigned fraction = (m_binary ? kBinaryBits : 0) + kDigitBits * (m_digits - clockDigits);
    const unsigned hhmmss = fraction + kDigitBits * clockDigits;
    if (clockDigits > 0) {
        m_word.set_bits(static_cast<int>(fraction), static_cast<int>(kDigitBits * clockDigits),
                        bcd(time.microseconds / m_clockDivisor, clockDigits));
    }
    m_word.set_bits(static_cast<int>(hhmmss), kHhmmssBits + kDateBits, m_timeOfDayDigits | m_dateDigits << kHhmmssBits);
}

void TimestampSourceSync::breakDown(int64_t seconds) const {
    const time_t since = seconds;
    tm calendar{};
    if (!gmtime_r(&since, &calendar)) VELSIM_THROW("Timestamp source '%1%': no date for %2% s.", getName(), seconds);
    m_timeOfDayDigits = bcd(calendar.tm_sec, 2) | bcd(calendar.tm_min, 2) << 8 | bcd(calendar.tm_hour, 2) << 16;
    // `tm` counts months from 0 and years from 1900. 5 March 2024 becomes 0x20240305.
    m_dateDigits = bcd(calendar.tm_mday, 2) | bcd(calendar.tm_mon + 1, 2) << 8 |
                   bcd(static_cast<uint64_t>(calendar.tm_year) + 1900, 4) << 16;
    // Set last, so that after a throw the kept digits still belong to the second recorded here.
    m_brokenDownSecond = seconds;
}

}  // namespace vadarovozu
