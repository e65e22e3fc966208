#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/PushSync.h"

namespace vadarovozu {

/// Formats one column of a watch file. Designs supply these. The text must hold neither a comma nor a line end.
class DataWriter {
public:
    virtual ~DataWriter() = default;

    virtual void write(const Data& value, std::ostream& out) = 0;
    virtual void header(const std::string& column, std::ostream& out) = 0;
};

using DataWriterPtr = std::shared_ptr<DataWriter>;

/// Traces signals into a CSV file while it is enabled. It never stalls them.
///
/// A line is due whenever as many values have arrived as there are inputs, be it in one cycle or over several. It holds
/// the inputs in the order in which they were added, then the constants.
///
/// Unlike other blocks, this one may be called by the host while the simulation runs.
class WatchSync : public PushSinkSync {
public:
    /// The file is "watch_<filePrefix>_<nodeName>.csv".
    WatchSync(const std::string& name, std::string filePrefix, std::string nodeName);

    // Both throw while the block is enabled. A constant takes up a port too, but nothing may be pushed to it.

    t_port_number addInput(const std::string& name, const std::string& column, DataWriterPtr writer);
    t_port_number addConstant(const std::string& name, const std::string& column, DataWriterPtr writer,
                              const Data& value);

    /// Appends to the file in `directory`, or creates it with a line of headings. Tracing begins with the first cycle
    /// of which no value has arrived yet. If the file cannot be opened, this throws and leaves the block disabled.
    void enable(const std::string& directory);
    void disable();
    void flush();

    /// If `name` is the node's, only the lines from `start` to `end` are written from now on. Lines count from 1 after
    /// each reset, and only while the block is enabled.
    void restrict_(const std::string& name, int start, int end);

    bool isPushInputStalled(t_port_number) const override { return false; }
    /// Throws if a line that is to be written has two values of one input.
    void pushInput(t_port_number port, const Data& value) override;
    void reset() override;
    bool runCycle() override;

private:
    struct Column {
        std::string heading;
        DataWriterPtr writer;
        Data value;
    };

    struct Input {
        Column column;
        size_t arrivals = 0;  ///< Since the last line. The column holds the first.
    };

    struct Window {
        int start;
        int end;
    };

    using Lock = std::lock_guard<std::recursive_mutex>;

    // These need the lock to be held.
    bool isEnabled() const { return m_file.is_open(); }
    void completeSet();
    void dropPendingValues();
    void writeCSVHeader();
    void writeCSVDataLine();
    void reportFailedWrite();

    const std::string m_filePrefix;
    const std::string m_nodeName;
    bool m_cycleHasBegun = false;  ///< A value has arrived in this cycle. For the simulation's thread only.

    std::recursive_mutex m_mutex;  // Guards the members below.
    std::map<t_port_number, Input> m_watched;
    std::vector<Column> m_constants;
    size_t m_pendingCount = 0;
    bool m_awaitingNewCycle = false;
    int64_t m_lineCount = 0;
    std::optional<Window> m_window;
    std::ofstream m_file;
    std::string m_path;
    bool m_failureReported = false;
};

}  // namespace vadarovozu
