#include "host/StickyError.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>

namespace vadarovozu {

std::string describeCurrentException() noexcept {
    try {
        return boost::current_exception_diagnostic_information();
    } catch (...) {
        return {};
    }
}

void StickyError::set(std::string text) {
    const std::lock_guard lock(m_mutex);
    m_text = std::move(text);
    m_set = true;
}

long StickyError::copyTo(char*& copy) const {
    const std::lock_guard lock(m_mutex);
    copy = nullptr;
    if (!m_set) return 0;
    copy = static_cast<char*>(std::malloc(m_text.size() + 1));
    if (!copy) return -1;
    std::memcpy(copy, m_text.c_str(), m_text.size() + 1);
    return static_cast<long>(m_text.size());
}

}  // namespace vadarovozu
