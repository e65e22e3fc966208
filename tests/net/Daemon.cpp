/*
 * Runs velethsimd as a child process and gathers its stdout and stderr through one pipe into a
 * growing text. Nothing works in the background: the pipe is drained and the exit status collected
 * when a caller asks, so the wait loops progress by calling output() and hasEnded(). start() has
 * to come before the other methods have anything to report.
 */
#include "tests/net/Daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"

namespace vadarovozu::test {
namespace {

constexpr char kReady[] = "Ready.\n";

}  // namespace

Daemon::Daemon(const std::vector<std::string>& arguments) {
    start(arguments);
    // An early exit ends the wait too, so a daemon that fails at once is reported without sitting
    // out the time limit.
    const bool ready = eventually([&] { return output().find(kReady) != std::string::npos || !isRunning(); });
    EXPECT_TRUE(ready && isRunning()) << "velethsimd did not become ready:\n" << output();
}

Daemon::~Daemon() {
    if (isRunning()) stop(SIGKILL);
}

void Daemon::start(const std::vector<std::string>& arguments) {
    int pipe[2];
    ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);

    std::vector<std::string> words{VELETHSIMD};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int failure = posix_spawn(&m_pid, VELETHSIMD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept this end open, reading would not reach end of file after the child's
    // exit.
    close(pipe[1]);
    m_output = FileDescriptor(pipe[0]);
    ASSERT_EQ(failure, 0) << "cannot start " << VELETHSIMD;
}

bool Daemon::hasEnded() {
    // A reaped process cannot be waited for again, so the result is kept and later calls skip
    // waitpid.
    if (!m_ended && m_pid > 0) m_ended = waitpid(m_pid, &m_status, WNOHANG) == m_pid;
    return m_ended;
}

bool Daemon::isRunning() {
    return m_pid > 0 && !hasEnded();
}

int Daemon::stop(int signal) {
    if (isRunning()) kill(m_pid, signal);
    return waitForEnd();
}

int Daemon::waitForEnd() {
    if (m_pid <= 0) return -1;
    if (!eventually([&] { return hasEnded(); })) {
        ADD_FAILURE() << "velethsimd did not end";
        kill(m_pid, SIGKILL);
        m_ended = waitpid(m_pid, &m_status, 0) == m_pid;
    }
    output();
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

const std::string& Daemon::output() {
    char piece[4096];
    pollfd watched{m_output.get(), POLLIN, 0};
    // Once the process has ended, the pipe holds all that it wrote.
    while (m_output.isOpen() && poll(&watched, 1, 0) > 0) {
        // poll has reported data or a hang-up, so this read does not block; 0 at end of file ends
        // the loop.
        const ssize_t size = read(m_output.get(), piece, sizeof piece);
        if (size <= 0) break;
        m_text.append(piece, static_cast<size_t>(size));
    }
    return m_text;
}

int Daemon::run(const std::vector<std::string>& arguments, std::string& output) {
    Daemon daemon;
    daemon.start(arguments);
    const int status = daemon.waitForEnd();
    output = daemon.output();
    return status;
}

}  // namespace vadarovozu::test
