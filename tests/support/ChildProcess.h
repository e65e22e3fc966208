#pragma once

// Tests that need a second process: a peer that dies at a chosen moment, or an exit with simulations still running.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vadarovozu::test {

/// Runs `action` in a child process, which exits with 0 if the action returns. Only the calling thread is copied
/// into the child, so the action must not need a lock that another thread may hold.
template <class Action>
pid_t startChild(Action action) {
    const pid_t child = fork();
    if (child == 0) {
        action();
        _exit(0);
    }
    return child;
}

/// Waits for the child to end and returns its wait status. Fails the test if there is no such child.
inline int waitFor(pid_t child) {
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

/// The exit code of a child that must have exited rather than been killed.
inline int exitCodeOf(pid_t child) {
    const int status = waitFor(child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return WEXITSTATUS(status);
}

}  // namespace vadarovozu::test
