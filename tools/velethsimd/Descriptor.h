#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace velethsimd {

/// Owns a file descriptor, and closes it.
class Descriptor {
public:
    /// Takes what the system call `origin` returned, and throws `std::system_error` if that failed.
    Descriptor(int result, const char* origin) : m_descriptor(result) {
        if (result < 0) throw std::system_error(errno, std::generic_category(), origin);
    }
    Descriptor(Descriptor&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_descriptor, other.m_descriptor);
        return *this;
    }
    ~Descriptor() {
        if (m_descriptor >= 0) ::close(m_descriptor);
    }

    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

}  // namespace velethsimd
