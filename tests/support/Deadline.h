#pragma once

// Calls that may never return, in tests of a hang.

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"

namespace vadarovozu::test {

/// Runs a call on a thread of its own, which is left behind if the call never returns.
template <class Result>
std::future<Result> inBackground(std::function<Result()> call) {
    std::promise<Result> result;
    std::future<Result> future = result.get_future();
    std::thread([call = std::move(call), result = std::move(result)]() mutable { result.set_value(call()); }).detach();
    return future;
}

/// The result of a call from `inBackground`. If it is not back by the deadline, the test fails with `what`, and the
/// process ends at once: a thread that is stuck for good would hold up every clean-up after it.
template <class Result>
Result backInTime(std::future<Result>& call, const std::string& what) {
    if (call.wait_for(kDeadline) != std::future_status::ready) {
        ADD_FAILURE() << what;
        std::fflush(stdout);
        _exit(1);
    }
    return call.get();
}

}  // namespace vadarovozu::test
