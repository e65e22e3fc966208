/*
 * Reads /proc/self and /dev/shm to record what the process holds, and compares two such records
 * field by field with GoogleTest expectations. remaining() asks the file system instead, so it
 * also works on paths reported by a process that has ended.
 */
#include "tests/strain/Leftovers.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <gmock/gmock.h>

namespace vadarovozu::test {
namespace {

namespace fs = std::filesystem;

constexpr char kMemoryImagePrefix[] = "/tmp/vel-sim-memory.mmap.";

}  // namespace

std::set<std::string> mappedMemoryImages() {
    std::set<std::string> images;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find(kMemoryImagePrefix);
        // The path ends the line, so everything from the match on is kept, including the "
        // (deleted)" that Linux appends once a file is unlinked. The set merges several mappings
        // of one image.
        if (at != std::string::npos) images.insert(line.substr(at));
    }
    return images;
}

Leftovers Leftovers::now(const std::string& sharedMemoryPart) {
    Leftovers found;
    std::error_code ignored;
    // The iterator's own descriptor is among them, in every snapshot alike.
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        // If a descriptor is gone by now, the error code keeps this from throwing and an empty
        // string is recorded.
        found.descriptors.insert(fs::read_symlink(entry.path(), ignored).string());
    }
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator("/proc/self/task")) ++found.threads;
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.find(sharedMemoryPart) != std::string::npos) found.sharedMemory.insert(name);
    }
    found.memoryImages = mappedMemoryImages();
    return found;
}

void expectSame(const Leftovers& before, const Leftovers& after, const std::string& when) {
    EXPECT_EQ(after.descriptors, before.descriptors) << when;
    EXPECT_EQ(after.threads, before.threads) << when;
    EXPECT_EQ(after.sharedMemory, before.sharedMemory) << when;
    EXPECT_EQ(after.memoryImages, before.memoryImages) << when;
}

std::vector<std::string> remaining(const std::set<std::string>& images) {
    std::vector<std::string> found;
    std::error_code ignored;
    // An image whose state cannot be determined counts as gone, since exists() answers false on an
    // error.
    for (const std::string& image : images) {
        if (fs::exists(image, ignored)) found.push_back(image);
    }
    return found;
}

}  // namespace vadarovozu::test
