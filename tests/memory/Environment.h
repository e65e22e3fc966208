#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vadarovozu::test {

/// Sets an environment variable, or removes it for a null value, and puts back what was there at the end of the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        if (const char* previous = std::getenv(name)) m_previous = previous;
        apply(value);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { apply(m_previous ? m_previous->c_str() : nullptr); }

private:
    void apply(const char* value) const {
        if (value) {
            setenv(m_name, value, 1);
        } else {
            unsetenv(m_name);
        }
    }

    const char* m_name;
    std::optional<std::string> m_previous;
};

}  // namespace vadarovozu::test
