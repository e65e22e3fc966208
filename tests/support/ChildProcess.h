#pragma once

// Tests that need a second process: a peer that dies at a chosen moment, or an exit with simulations still running.

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace vadarovozu::test {

/// Runs `action` in a child process, which exits with 0 if the action returns. Only the calling thread is copied
/// into the child, so the action must not need a lock that another thread may hold. The child is killed when that
/// thread ends, so that a test that fails leaves no process behind, holding its output or its FIFOs.
template <class Action>
pid_t startChild(Action action) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        action();
        _exit(0);
    }
    return child;
}

/// Whether every thread of the process sleeps, as one that waits in the kernel does. A stopped process is not asleep.
inline bool isAsleep(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(status, line);
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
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
