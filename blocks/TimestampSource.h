#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "core/PullSync.h"

namespace vadarovozu {

/// Offers the wall-clock time, in UTC, on a pull output named after the block. It is never empty and never done.
///
/// The word shows the time at which it is read. From bit 0 up it holds, each field right above the one before:
/// - if `binary`: 64 bits, the time since the Unix epoch in units of 10^-digits seconds;
/// - if `bcd`: the time of day in 4 × digits + 24 bits of BCD digits, read as hhmmss and the fraction digits, and the
///   date in 32 bits, as YYYYMMDD; the least significant digit is lowest in each;
/// - always: the 2-bit marker 2.
/// The clock counts microseconds, so fraction digits beyond the sixth are 0.
class TimestampSourceSync : public PullSourceSync {
public:
    /// The wall clock at one moment.
    struct Time {
        int64_t seconds;  ///< Since the Unix epoch.
        uint32_t microseconds;
    };

    /// Throws for more digits than the binary count can hold.
    TimestampSourceSync(const std::string& name, unsigned int digits, bool binary, bool bcd);

    /// Reads the clock.
    const Data& peekOutput(t_port_number) const override;
    void pullOutput(t_port_number) override {}
    bool isPullOutputEmpty(t_port_number) const override { return false; }
    bool isPullOutputDone(t_port_number) const override { return false; }
    void reset() override {}
    bool runCycle() override { return false; }

protected:
    /// Both parts come from one reading, so that the time never runs back at the turn of a second.
    virtual Time readClock() const;

private:
    void writeBinaryCount(const Time& time) const;
    void writeDigits(const Time& time) const;
    /// The date and time of day of a second, as BCD digits.
    void breakDown(int64_t seconds) const;

    const unsigned m_digits;
    const bool m_binary;
    const bool m_bcd;
    // Powers of ten, for the binary count.
    const uint64_t m_unitsPerSecond;  ///< 10^digits.
    const uint64_t m_clockDivisor;    ///< How many microseconds make the last fraction digit, if it is the clock's.
    const uint64_t m_fractionScale;   ///< Where there are more fraction digits than the clock has, 10^(the excess).
    mutable Data m_word;

    // The BCD fields of the last second read, which most reads share.
    mutable int64_t m_brokenDownSecond = std::numeric_limits<int64_t>::min();
    mutable uint64_t m_timeOfDayDigits = 0;
    mutable uint64_t m_dateDigits = 0;
};

}  // namespace vadarovozu
