#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "tests/support/ChildProcess.h"

// The memory configuration is made once per process from the environment, so a test that needs another one, or more
// than one process on a file, runs each in a child process of its own.

namespace vadarovozu::test {

/// A child process that runs `body` and reports what it threw.
class Child {
public:
    explicit Child(const std::function<void()>& body) {
        int channel[2];
        if (pipe(channel) != 0) throw std::runtime_error("no pipe");
        m_pid = startChild([&] {
            close(channel[0]);
            std::string failure;
            try {
                body();
            } catch (const std::exception& error) {
                failure = std::string("failed: ") + error.what();
            }
            const ssize_t written = write(channel[1], failure.data(), failure.size());
            // A handle in error stays until its process exits, which removes the names of its FIFOs; `_exit` would
            // not.
            std::exit(written == static_cast<ssize_t>(failure.size()) ? 0 : 1);
        });
        close(channel[1]);
        m_channel = channel[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (m_channel >= 0) result();
    }

    /// Waits for the child's end, and returns what it threw, as "failed: " and the reason, or nothing. A child that
    /// does not exit well, one killed by a signal for instance, adds that to the text.
    std::string result() {
        std::string failure;
        char buffer[4096];
        for (ssize_t got; (got = read(m_channel, buffer, sizeof buffer)) > 0;) failure.append(buffer, got);
        close(m_channel);
        m_channel = -1;
        const int status = waitFor(m_pid);
        if (WIFSIGNALED(status)) {
            failure += " (the child process was killed by signal " + std::to_string(WTERMSIG(status)) + ")";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failure += " (the child process did not end well)";
        }
        return failure;
    }

private:
    pid_t m_pid = -1;
    int m_channel = -1;
};

inline std::string inChildProcess(const std::function<void()>& body) {
    return Child(body).result();
}

/// A pipe that holds the processes that pass it until every other process that holds it has opened it or ended: child
/// processes that wait for the test, so that they take the next step at the same moment, or the test that waits for a
/// child.
class Gate {
public:
    Gate() {
        if (pipe(m_pipe) != 0) throw std::runtime_error("no pipe");
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }

    void pass() {
        close(m_pipe[1]);
        m_pipe[1] = -1;
        char ignored = 0;
        while (read(m_pipe[0], &ignored, 1) > 0) {
        }
    }
    void open() {
        for (int& end : m_pipe) {
            if (end >= 0) close(end);
            end = -1;
        }
    }

private:
    int m_pipe[2] = {-1, -1};
};

}  // namespace vadarovozu::test
