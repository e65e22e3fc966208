#pragma once

#include <functional>
#include <string>

namespace vadarovozu::test {

/// A new empty directory, removed with everything in it at the end of the scope.
class TempDirectory {
public:
    TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory();

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// Both fail the test if the file cannot be used.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

/// What the process writes to that stream while `action` runs.
std::string standardOutputOf(const std::function<void()>& action);
std::string standardErrorOf(const std::function<void()>& action);

}  // namespace vadarovozu::test
