/*
 * Keeps the list of all figures and turns each into a printed row with a verdict. Constructing a
 * figure enters it in the list, and its measurement runs only when `measure` is called.
 */
#include "bench/Figure.h"

#include <cmath>

#include "core/Message.h"

namespace vadarovozu::bench {
namespace {

constexpr const char* kRowFormat = "%-58s %10s  %-26s %-10s %s\n";

// A local static is built on first use, so figures at namespace scope in other files can register
// whatever the order of initialization.
std::vector<const Figure*>& figures() {
    static std::vector<const Figure*> inOrder;
    return inOrder;
}

}  // namespace

Figure::Figure(std::string title, std::string unit, Target target, std::function<double()> measure)
    : m_title(std::move(title)), m_unit(std::move(unit)), m_target(target), m_measure(std::move(measure)) {
    // The list keeps the bare address and nothing removes it, so a figure must live as long as the
    // list is used.
    figures().push_back(this);
}

const std::vector<const Figure*>& Figure::all() {
    return figures();
}

std::string Figure::heading() {
    return formatMessage(kRowFormat, "figure", "measured", "unit", "target", "");
}

Figure::Result Figure::measure() const {
    double measuredValue = 0;
    try {
        measuredValue = m_measure();
    } catch (const Unavailable& reason) {
        // Counts as having met its target, so a machine's limits are no miss. Other exceptions
        // pass through to the caller.
        return {formatMessage(kRowFormat, m_title, "-", m_unit, "", reason.what()), true};
    }
    // A figure is judged as it is printed. Adding 0 turns a rounded -0 into 0.
    const double value = std::round(measuredValue * 100) / 100 + 0.0;
    // Chosen after rounding: 99.996 has become 100 and prints as "100", not "100.00".
    const std::string measured = formatMessage(value < 100 ? "%.2f" : "%.0f", value);
    if (m_target.kind == Target::Kind::none)
        return {formatMessage(kRowFormat, m_title, measured, m_unit, "", ""), true};

    const bool isCeiling = m_target.kind == Target::Kind::atMost;
    const bool met = isCeiling ? value <= m_target.bound : value >= m_target.bound;
    const std::string target = formatMessage(isCeiling ? "<= %1%" : ">= %1%", m_target.bound);
    return {formatMessage(kRowFormat, m_title, measured, m_unit, target, met ? "ok" : "MISSED"), met};
}

}  // namespace vadarovozu::bench
