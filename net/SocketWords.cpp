#include "net/SocketWords.h"

#include "core/Assertion.h"

namespace vadarovozu {
namespace {

constexpr unsigned kWindowSize = toe::kWindowLast - toe::kWindowFirst + 1;
constexpr unsigned kSecondWindowSize = toe::kSecondWindowLast - toe::kSecondWindowFirst + 1;
constexpr unsigned kSecondWindowOtherSize = toe::kSecondWindowOtherLast - toe::kSecondWindowOtherFirst + 1;

}  // namespace

SocketWords::SocketWords() : m_entries(kWindowSize + kSecondWindowSize + kSecondWindowOtherSize, Data(toe::kWidth)) {}

unsigned SocketWords::slotOf(unsigned entry) {
    if (toe::isInWindow(entry)) return entry - toe::kWindowFirst;
    if (entry >= toe::kSecondWindowFirst && entry <= toe::kSecondWindowLast) {
        return kWindowSize + entry - toe::kSecondWindowFirst;
    }
    VELSIM_ASSERT(entry >= toe::kSecondWindowOtherFirst && entry <= toe::kSecondWindowOtherLast);
    return kWindowSize + kSecondWindowSize + entry - toe::kSecondWindowOtherFirst;
}

}  // namespace vadarovozu
