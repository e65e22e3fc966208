/*
 * Gathers pushed values into sets and appends each set as one CSV line. The simulation pushes
 * values and marks the end of its cycles through `runCycle`, while a host may enable, restrict or
 * flush at any moment, so a mutex guards the shared state. It is recursive because public methods
 * that take it also call each other. A set is complete when the number of arrivals equals the
 * number of inputs; it is then counted, written if the window admits it, and dropped.
 */
#include "blocks/Watch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <locale>
#include <utility>

#include "core/Assertion.h"
#include "core/Notice.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

bool isMissing(const std::string& path) {
    struct stat status {};
    // Any other failure of `stat` counts as present, which leaves it to the opening of the file to
    // report trouble.
    return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

/// Puts the commas between the fields of one line.
class CsvLine {
public:
    explicit CsvLine(std::ostream& out) : m_out(out) {}

    // Only the first call on a line omits the comma, so three fields give "a,b,c". The comma goes
    // out before the caller writes the field.
    std::ostream& nextField() { return std::exchange(m_empty, false) ? m_out : m_out.put(','); }
    void end() { m_out.put('\n'); }

private:
    std::ostream& m_out;
    bool m_empty = true;
};

}  // namespace

WatchSync::WatchSync(const std::string& name, std::string filePrefix, std::string nodeName)
    : ManagerBlockSync(name), m_filePrefix(std::move(filePrefix)), m_nodeName(std::move(nodeName)) {
    // The host's locale might group digits with commas.
    m_file.imbue(std::locale::classic());
}

t_port_number WatchSync::addInput(const std::string& name, const std::string& column, DataWriterPtr writer) {
    VELSIM_ASSERT(writer);
    const Lock lock(m_mutex);
    if (isEnabled()) {
        VELSIM_THROW("Watch error: can't add inputs while the watch block is enabled.Was trying to add input '%1%'.",
                     name);
    }
    const t_port_number port = registerPushInput(name);
    // The map is sorted by port, and that order is the order of the columns in both headings and
    // data.
    m_watched.emplace(port, Input{.column = {.heading = column, .writer = std::move(writer), .value = {}}});
    return port;
}

t_port_number WatchSync::addConstant(const std::string& name, const std::string& column, DataWriterPtr writer,
                                     const Data& value) {
    VELSIM_ASSERT(writer);
    const Lock lock(m_mutex);
    if (isEnabled()) {
        VELSIM_THROW(
            "Watch error: can't add constants while the watch block is enabled.Was trying to add constant '%1%'.",
            name);
    }
    const t_port_number port = registerPushInput(name);
    // The port is left out of `m_watched`: a constant does not count towards a complete set, and a
    // value pushed to its port is not found there.
    m_constants.push_back({.heading = column, .writer = std::move(writer), .value = value});
    return port;
}

void WatchSync::enable(const std::string& directory) {
    const Lock lock(m_mutex);
    // A stream that is already open cannot be opened again, so enabling twice closes the former
    // file first.
    disable();
    m_path = directory + "/watch_" + m_filePrefix + "_" + m_nodeName + ".csv";
    // Must come before the opening, which creates the file.
    const bool isNew = isMissing(m_path);
    m_file.open(m_path, std::ios::app);
    if (!m_file.is_open()) VELSIM_THROW("Watch error: can't open '%1%': %2%", m_path, std::strerror(errno));

    m_failureReported = false;
    dropPendingValues();
    // Some values of the cycle under way may be gone already. The others would share a line with the next cycle's.
    m_awaitingNewCycle = true;
    if (isNew) writeCSVHeader();
}

void WatchSync::disable() {
    const Lock lock(m_mutex);
    if (!isEnabled()) return;
    m_file.close();
    // Closing writes out what is still buffered, so only now is it known whether that failed.
    reportFailedWrite();
}

void WatchSync::flush() {
    const Lock lock(m_mutex);
    if (!isEnabled()) return;
    m_file.flush();
    reportFailedWrite();
}

void WatchSync::restrict_(const std::string& name, int start, int end) {
    const Lock lock(m_mutex);
    // The window outlasts `reset` and `disable`; only another call for this node replaces it.
    if (name == m_nodeName) m_window = Window{.start = start, .end = end};
}

void WatchSync::reset() {
    const Lock lock(m_mutex);
    m_lineCount = 0;
}

bool WatchSync::runCycle() {
    // Links are updated before the blocks run, so this falls after the pushes of one cycle and
    // before those of the next.
    m_cycleHasBegun = false;
    return false;
}

void WatchSync::pushInput(t_port_number port, const Data& value) {
    // Noted even while disabled. If the block is enabled after the first of two values has
    // arrived, the second is thus known to be late and is ignored, and tracing starts with the
    // next cycle.
    const bool firstOfCycle = !std::exchange(m_cycleHasBegun, true);
    const Lock lock(m_mutex);
    if (firstOfCycle) m_awaitingNewCycle = false;
    if (!isEnabled() || m_awaitingNewCycle) return;

    const auto found = m_watched.find(port);
    if (found == m_watched.end()) VELSIM_THROW("Watch error: Input '%1%' doesn't exist.", getPushInputName(port));
    Input& input = found->second;
    // A repeated value is only counted, not stored; the count is what later reveals the
    // repetition.
    if (input.arrivals++ == 0) input.column.value = value;
    if (++m_pendingCount == m_watched.size()) completeSet();
}

void WatchSync::completeSet() {
    // Lines outside the window count too. The bounds are inclusive: 3 to 5 writes the third,
    // fourth and fifth line.
    ++m_lineCount;
    if (!m_window || (m_window->start <= m_lineCount && m_lineCount <= m_window->end)) writeCSVDataLine();
    dropPendingValues();
}

void WatchSync::dropPendingValues() {
    // The old values stay in their columns, but zero arrivals let the next push overwrite them.
    for (auto& [port, input] : m_watched) input.arrivals = 0;
    m_pendingCount = 0;
}

void WatchSync::writeCSVHeader() {
    CsvLine line(m_file);
    for (const auto& [port, input] : m_watched) input.column.writer->header(input.column.heading, line.nextField());
    for (const Column& constant : m_constants) constant.writer->header(constant.heading, line.nextField());
    line.end();
    flush();
}

void WatchSync::writeCSVDataLine() {
    CsvLine line(m_file);
    for (const auto& [port, input] : m_watched) {
        // The arrivals add up to the number of inputs, so if one input has none, another has
        // several and the throw below ends the line. A line that gets past this loop therefore has
        // every field.
        if (input.arrivals > 0) input.column.writer->write(input.column.value, line.nextField());
        if (input.arrivals > 1) {
            // The file shows how far the line got. No call could flush it later, since this ends the simulation.
            line.nextField().flush();
            VELSIM_THROW("Watch error: Input '%1%' set twice in what seems to be one cycle.", getPushInputName(port));
        }
    }
    for (const Column& constant : m_constants) constant.writer->write(constant.value, line.nextField());
    line.end();
    flush();
}

/// A trace is not worth ending the simulation for, but its user must learn that it stops short.
void WatchSync::reportFailedWrite() {
    // The stream is tested first, so that a good one leaves the flag alone. A failed one is
    // reported once per `enable`, not once per line.
    if (m_file || std::exchange(m_failureReported, true)) return;
    printError("Watch error: can't write to '%1%': %2%\n", m_path, std::strerror(errno));
}

}  // namespace vadarovozu
