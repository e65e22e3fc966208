#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/FileDescriptor.h"

namespace vadarovozu::test {

/// A `velethsimd` process that the test started, and that ends with the test at the latest.
class Daemon {
public:
    /// Starts the daemon and waits until it says that it is ready. Fails the test if it ends first or takes too long.
    explicit Daemon(const std::vector<std::string>& arguments);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    /// Kills it if it is still running.
    ~Daemon();

    /// Sends the signal and waits for the end. Answers the exit status, or -1 if a signal ended it.
    int stop(int signal);

    bool isRunning();

    /// Everything it has written so far, on either stream.
    const std::string& output();

    /// Runs the daemon to its end without waiting for it to be ready, as for a bad command line.
    static int run(const std::vector<std::string>& arguments, std::string& output);

private:
    Daemon() = default;
    void start(const std::vector<std::string>& arguments);
    int waitForEnd();
    /// Collects the exit status if the process has ended.
    bool hasEnded();

    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
    FileDescriptor m_output;  // The read end of a pipe from both its output streams.
    std::string m_text;
};

}  // namespace vadarovozu::test
