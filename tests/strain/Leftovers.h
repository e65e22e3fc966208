#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace vadarovozu::test {

/// What this process holds that a simulation could forget to give back. Two snapshots taken in the same state are
/// equal, whatever other processes of the machine are doing.
struct Leftovers {
    /// `sharedMemoryPart` picks the names in /dev/shm that belong to the test, such as its simulations' names.
    static Leftovers now(const std::string& sharedMemoryPart);

    std::multiset<std::string> descriptors;  ///< What each open descriptor refers to.
    size_t threads = 0;
    std::set<std::string> sharedMemory;
    std::set<std::string> memoryImages;  ///< The temporary DRAM images that are mapped.
};

/// The temporary DRAM images that this process has mapped.
std::set<std::string> mappedMemoryImages();

/// Fails the test for each difference, with `when` in its message.
void expectSame(const Leftovers& before, const Leftovers& after, const std::string& when);

/// Those of `images` that are still on the disk.
std::vector<std::string> remaining(const std::set<std::string>& images);

}  // namespace vadarovozu::test
