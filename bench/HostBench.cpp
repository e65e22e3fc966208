/*
 * Compares the cost of passing small messages between two processes through the shared FIFO and
 * through a pipe. Both workloads use the same sender, which forks a reader and checks that the
 * stream arrives whole and in order; they differ only in the two functions they hand it. The
 * figure divides the pipe's time by the FIFO's, so a higher value favours the FIFO.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "bench/Figure.h"
#include "host/vel_shared_fifo.h"

namespace vadarovozu::bench {
namespace {

constexpr size_t kMessageBytes = 16;
// Room for 256 messages, in the FIFO and in the pipe alike.
constexpr unsigned long kCapacity = 4096;

/// A message that says where it stands in the stream, so that the reader sees a loss or a reordering.
using Message = std::array<uint64_t, kMessageBytes / sizeof(uint64_t)>;

/// Sends `count` messages, one call each, to a child process that reads them one call each.
template <class Send, class Receive>
void sendToChild(uint64_t count, Send send, Receive receive) {
    // The child gets its own copy of `receive` and whatever it captured, so its changes there stay
    // invisible to the parent.
    const pid_t child = fork();
    if (child == 0) {
        Message message{};
        for (uint64_t i = 0; i < count; ++i) {
            if (!receive(message) || message[0] != i || message[1] != ~i) _exit(1);
        }
        // Unlike `exit`, this skips the exit handlers, static destructors and buffered output that
        // the child inherited from the benchmark.
        _exit(0);
    }
    for (uint64_t i = 0; i < count; ++i) {
        if (!send(Message{i, ~i})) break;
    }
    int status = 0;
    // The status is 0 only if the child exited normally with code 0; a wrong message or a signal
    // makes it differ.
    if (waitpid(child, &status, 0) != child || status != 0) throw std::runtime_error("the messages did not arrive");
}

const Workload kSharedFifo("shared-fifo-16", [](benchmark::State& state) {
    // The process id keeps benchmarks that run at once from sharing a FIFO.
    const std::string name = "/velsim_bench_" + std::to_string(getpid());
    // One batch covers all iterations, so the set-up and the fork happen once and their cost is
    // spread over every message.
    while (state.KeepRunningBatch(state.max_iterations)) {
        shared_fifo_region_s* writer = nullptr;
        if (vel_shared_fifo_create(name.c_str(), kCapacity, &writer) != 0) throw std::runtime_error("no FIFO");
        sendToChild(
            state.max_iterations,
            [&](const Message& message) { return vel_shared_fifo_write(writer, message.data(), kMessageBytes) == 0; },
            [&, reader = static_cast<shared_fifo_region_s*>(nullptr)](Message& message) mutable {
                // Opened on the first call, which happens in the child. The lambda is mutable so
                // that it keeps the pointer for later calls.
                if (!reader && vel_shared_fifo_open(name.c_str(), &reader) != 0) return false;
                return vel_shared_fifo_read(reader, message.data(), kMessageBytes) == 0;
            });
        vel_shared_fifo_destroy(writer);
        shm_unlink(name.c_str());
    }
});

/// Moves a whole message, however the kernel splits it.
template <class Transfer, class Byte>
bool whole(Transfer transfer, int descriptor, Byte* message) {
    for (size_t done = 0; done < kMessageBytes;) {
        const ssize_t moved = transfer(descriptor, message + done, kMessageBytes - done);
        // 0 from a read means that the writing ends are closed, and a negative result is an error.
        // Either way the message stays incomplete.
        if (moved <= 0) return false;
        done += static_cast<size_t>(moved);
    }
    return true;
}

const Workload kPipe("pipe-16", [](benchmark::State& state) {
    while (state.KeepRunningBatch(state.max_iterations)) {
        int ends[2];
        // On success `fcntl` returns the size that was set, not 0, so only a negative result is a
        // failure.
        if (pipe(ends) != 0 || fcntl(ends[1], F_SETPIPE_SZ, kCapacity) < 0) throw std::runtime_error("no pipe");
        sendToChild(
            state.max_iterations,
            [&](const Message& message) {
                return whole(::write, ends[1], reinterpret_cast<const char*>(message.data()));
            },
            [&](Message& message) { return whole(::read, ends[0], reinterpret_cast<char*>(message.data())); });
        close(ends[0]);
        close(ends[1]);
    }
});

const Figure kFigure("host: 16-byte transfers through a 4096-byte shared FIFO", "x a pipe of that size", atLeast(4),
                     [] { return kPipe.seconds() / kSharedFifo.seconds(); });

}  // namespace
}  // namespace vadarovozu::bench
