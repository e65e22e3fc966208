/*
 * Tests what a thrown simulation error carries and how message texts are formatted. Exceptions are
 * built or thrown, then compared by text, class and place of the throw, also after crossing from
 * one thread to another. The formatter runs under a changed global locale and on several threads
 * at once, and a failed assertion is expected to end the process.
 */
#include <atomic>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/format.hpp>
#include <gmock/gmock.h>

#include "core/Assertion.h"
#include "core/Message.h"
#include "core/SimException.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::MatchesRegex;

TEST(SimExceptionTest, EndsWithUpToTenFramesThatACopyKeeps) {
    const SimException original(boost::format("port %1%") % 7);
    // MatchesRegex has to match the whole text, so every frame sits on a line of its own and no
    // newline follows the last one.
    EXPECT_THAT(original.what(), MatchesRegex("port 7\n Backtrace: (\n[^\n]+){1,10}"));
    EXPECT_STREQ(SimException(original).what(), original.what());
}

TEST(SimExceptionTest, KeepsItsClassAndOriginWhenRethrownOnAnotherThread) {
    // The lambda has to stay on the line right below, since that line's number is expected in the
    // diagnostic text.
    constexpr int kLine = __LINE__ + 1;
    const auto halt = [] { VELSIM_THROW_EXCEPTION(SimCleanHaltException("finished")); };
    boost::exception_ptr captured;
    std::thread([&] {
        try {
            halt();
        } catch (...) {
            captured = boost::current_exception();
        }
    }).join();

    EXPECT_THROW(boost::rethrow_exception(captured), SimCleanHaltException);
    EXPECT_THAT(boost::diagnostic_information(captured),
                AllOf(testing::StartsWith("SimExceptionTest.cpp(" + std::to_string(kLine) + "): Throw in function "),
                      HasSubstr("TestBody"), HasSubstr("std::exception::what: finished")));
}

TEST(SimExceptionTest, FormatsWithoutRegardToTheHostsLocaleOrToPercentSignsInData) {
    struct Grouping : std::numpunct<char> {
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale owns the facet and deletes it. A stream that used this locale would write
    // 1234567 as 1,234,567.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    EXPECT_FAILS(VELSIM_THROW("%2% at %1%", 1234567, std::string("100%1%")), "100%1% at 1234567");
    EXPECT_FAILS(VELSIM_THROW("100% plain"), "100% plain");
    // The global locale is shared by the whole process, so later tests would inherit the grouping
    // without this.
    std::locale::global(before);
}

TEST(SimExceptionTest, FormatsOnManyThreadsAtOnce) {
    // All start at once, with directives that no text of this process has used yet, as simulations that fail together.
    constexpr int kThreads = 8;
    std::vector<std::string> texts(kThreads);
    std::atomic<int> started = 0;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (++started; started < kThreads;) {
            }
            // Each thread writes its own element, so the vector needs no lock. The last directive
            // pads 'c' on the right to three characters.
            texts[i] = formatMessage("%1% in '%2%' (%3$.2f, %4$x, %|5$-3|).", i, "block", 2.5, 255, 'c');
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(texts[i], std::to_string(i) + " in 'block' (2.50, ff, c  ).");
}

TEST(AssertionDeathTest, NamesTheCheckAndAbortsInEveryBuild) {
    const int lanes = 0;
    EXPECT_DEATH(VELSIM_ASSERT(lanes > 0), "SimExceptionTest.cpp:.*Assertion `lanes > 0' failed");
}

}  // namespace
}  // namespace vadarovozu::test
