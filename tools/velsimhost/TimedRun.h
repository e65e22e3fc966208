#pragma once

#include <cstdint>

#include "tools/velsimhost/Simulation.h"

namespace velsimhost {

/// How far a run has come.
struct Progress {
    uint64_t count = 0;
    double seconds = 0;

    double cyclesPerSecond() const { return static_cast<double>(count) / seconds; }
};

/// Gives a new simulation its cycle limit, resets it, and waits until its count has passed the limit. A long wait is
/// shown on standard error if that is a terminal. Throws `std::runtime_error` if the simulation fails or stops
/// counting.
Progress runToLimit(Simulation& simulation, uint64_t limit);

}  // namespace velsimhost
