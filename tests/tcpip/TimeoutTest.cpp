#include <chrono>

#include "tcpip/src/core/netstack_timers.h"
#include "tcpip/src/core/sys_clock.h"
#include "tests/support/Eventually.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

using TimeoutTest = StackTest;

uint32_t wallClockMs() {
    return static_cast<uint32_t>(WallClock::now().time_since_epoch() / 1ms);
}

TEST_F(TimeoutTest, HandlersRunInOrderAndNeverEarly) {
    struct Alarm {
        uint32_t ms;
        uint32_t rangAt = 0;
    };
    static std::vector<const Alarm*> rung;
    const sys_timeout_handler ring = [](void* alarm) {
        static_cast<Alarm*>(alarm)->rangAt = sys_now();
        rung.push_back(static_cast<Alarm*>(alarm));
    };

    rung.clear();
    const uint32_t start = sys_now();
    sys_restart_timeouts();
    Alarm alarms[] = {{25}, {100}, {30}, {5}, {30}, {90}};
    for (Alarm& alarm : alarms) sys_timeout(alarm.ms, ring, &alarm);
    sys_untimeout(ring, &alarms[5]);
    sys_untimeout(ring, nullptr);

    ASSERT_TRUE(eventually([] {
        sys_check_timeouts();
        return rung.size() >= 5;
    }));
    EXPECT_EQ(rung, (std::vector<const Alarm*>{alarms + 3, alarms, alarms + 2, alarms + 4, alarms + 1}));
    for (const Alarm* alarm : rung) EXPECT_GE(alarm->rangAt - start, alarm->ms);
}

TEST_F(TimeoutTest, TheClockCountsFromTheEpochUntilItIsStarted) {
    // In a child process, because the clock cannot be stopped again.
    const auto check = [] {
        const uint32_t before = wallClockMs();
        const uint32_t now = sys_now();
        const bool fromEpoch = now - before <= wallClockMs() - before && sys_jiffies() == 0x7FFFFFFE;
        sys_init();
        const uint32_t ms = sys_now();
        const uint32_t jiffies = sys_jiffies();
        const uint32_t elapsed = wallClockMs() - before + 1;
        _exit(fromEpoch && ms <= elapsed && jiffies <= elapsed / 10 + 101 ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vadarovozu::test
