/*
 * Gives tests scratch directories, whole-file reads and writes, and the text that an action
 * prints. Both stream functions go through one helper, which starts GoogleTest's capture, runs the
 * action and ends the capture.
 */
#include "tests/support/Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

namespace vadarovozu::test {
namespace {

std::string capture(void (*begin)(), std::string (*end)(), const std::function<void()>& action) {
    begin();
    try {
        action();
    } catch (...) {
        // The capture must end on this path too, or the stream would stay redirected after the
        // exception. The text is dropped.
        end();
        throw;
    }
    return end();
}

}  // namespace

// mkdtemp replaces the six X's in place, so m_path then holds the real name.
TempDirectory::TempDirectory() : m_path(std::filesystem::temp_directory_path() / "velsim-test.XXXXXX") {
    if (!mkdtemp(m_path.data())) throw std::system_error(errno, std::generic_category(), m_path);
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the process.
    std::filesystem::remove_all(m_path, ignored);
}

std::string readFile(const std::string& path) {
    const std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.is_open()) << "cannot read " << path;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    EXPECT_TRUE(file << bytes << std::flush) << "cannot write " << path;
}

std::string standardOutputOf(const std::function<void()>& action) {
    return capture(testing::internal::CaptureStdout, testing::internal::GetCapturedStdout, action);
}

std::string standardErrorOf(const std::function<void()>& action) {
    return capture(testing::internal::CaptureStderr, testing::internal::GetCapturedStderr, action);
}

}  // namespace vadarovozu::test
