#pragma once

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::test {

/// Gives a test the running stack, and fails it if anything is left in the heap or in a pool at its end.
class StackTest : public ::testing::Test {
protected:
    StackTest() { startStack(); }

    ~StackTest() override {
        forgetNeighboursAndFragments();
        EXPECT_EQ(memoryInUse(), "");
    }

    /// Expects `misuse` to end the process with an assertion. Both texts are regular expressions.
    template <typename Misuse>
    static void expectFatal(Misuse misuse, const std::string& text, const std::string& module) {
        // The stack reports on standard output, and death tests look at standard error.
        EXPECT_DEATH((dup2(STDERR_FILENO, STDOUT_FILENO), misuse()),
                     "Assertion \"" + text + "\" failed at line [0-9]+ in " + module + "\n");
    }
};

}  // namespace vadarovozu::test
