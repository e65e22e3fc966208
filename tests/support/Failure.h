#pragma once

#include <string>

#include <gmock/gmock.h>

#include "core/SimException.h"

namespace vadarovozu::test {

/// The message of the `SimException` that `action` throws, without its backtrace.
template <class Action>
std::string failureOf(Action action) {
    try {
        action();
    } catch (const SimException& failure) {
        const std::string text = failure.what();
        return text.substr(0, text.rfind("\n Backtrace: "));
    }
    return "<nothing was thrown>";
}

}  // namespace vadarovozu::test

/// Expects the statement to throw a `SimException` with this message, given as a text or as a matcher.
#define EXPECT_FAILS(statement, message) EXPECT_THAT(::vadarovozu::test::failureOf([&] { (void)(statement); }), message)
