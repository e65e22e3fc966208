#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/memory/InChildProcess.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {

/// Mounts a file system of `bytes` in memory over `directory`, seen only by the calling process, which must be a child
/// of the test's own: it moves to a mount namespace of its own for it. Throws where the rights are missing.
inline void mountSmallFileSystem(const std::string& directory, size_t bytes) {
    const auto refuse = [](const std::string& step) { throw std::runtime_error(step + ": " + std::strerror(errno)); };
    if (unshare(CLONE_NEWNS) != 0) refuse("making a mount namespace");
    // So that the mount stays in this namespace, whatever the machine's mounts propagate.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("making the mounts private");
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("velsim-test", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) refuse("mounting a tmpfs");
}

/// For a fixture's `SetUp`: skips the test where a child process cannot mount a small file system, or fails it under
/// CI, which must be able to.
inline void skipWithoutSmallFileSystem() {
    const TempDirectory directory;
    const std::string failure = inChildProcess([&] { mountSmallFileSystem(directory.path(), 4096); });
    if (failure.empty()) return;
    if (std::getenv("CI")) FAIL() << "CI must be able to mount a file system in a namespace: " << failure;
    GTEST_SKIP() << "This needs the rights to mount a file system in a namespace: " << failure;
}

}  // namespace vadarovozu::test
