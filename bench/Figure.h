#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Workload.h"

namespace vadarovozu::bench {

struct Target {
    enum class Kind { none, atMost, atLeast };

    Kind kind = Kind::none;
    double bound = 0;
};

constexpr Target kNoTarget;
constexpr Target atMost(double bound) {
    return {Target::Kind::atMost, bound};
}
constexpr Target atLeast(double bound) {
    return {Target::Kind::atLeast, bound};
}

/// One row of the table that `./dev bench` prints. Define each at namespace scope.
class Figure {
public:
    /// Thrown by a measurement that this machine cannot make, such as one that needs rights the process lacks. The
    /// row says why instead of giving a value, and the run goes on.
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    Figure(std::string title, std::string unit, Target target, std::function<double()> measure);

    /// In the order of their definition.
    static const std::vector<const Figure*>& all();
    static std::string heading();

    const std::string& title() const { return m_title; }

    struct Result {
        std::string row;
        bool metTarget;
    };
    Result measure() const;

private:
    const std::string m_title;
    const std::string m_unit;
    const Target m_target;
    const std::function<double()> m_measure;
};

}  // namespace vadarovozu::bench
