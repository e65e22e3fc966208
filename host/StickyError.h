#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace vadarovozu {

/// The diagnostic text of the exception that is being handled. Empty if there is no memory for it.
std::string describeCurrentException() noexcept;

/// An error that can be replaced but never cleared. Any thread may call it.
class StickyError {
public:
    bool isSet() const { return m_set; }
    void set(std::string text);

    /// Puts a terminated copy from `malloc` into `copy` and returns its length. With null in `copy`, the result is 0 if
    /// there is no error, and -1 if there is no memory.
    long copyTo(char*& copy) const;

private:
    std::atomic<bool> m_set = false;
    mutable std::mutex m_mutex;  // Guards `m_text`.
    std::string m_text;
};

}  // namespace vadarovozu
