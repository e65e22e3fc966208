#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "core/ManagerSync.h"

namespace vadarovozu {

/// The debug printf text of one block: collected during a cycle, and written in a fixed order at its end.
///
/// Text goes to the design's debug output. Once a dump directory is set, each named stream goes to a file of its own
/// instead, "debug_printf_<name>_<stream>.txt". Text that cannot be written is lost; it never ends a simulation.
class DebugStreams {
public:
    /// Writing and flushing throw unless `block` is set and belongs to a design.
    DebugStreams(const ManagerBlockSync* block, const std::string& name);
    ~DebugStreams();

    /// Queues a text, to which nothing is added. Texts leave by ascending key, then in the order of these calls.
    void write(const std::string& stream, int key, const std::string& text);

    /// Writes and flushes the text of this cycle.
    void finishCycle() {
        if (m_used || !design()) writeQueuedTexts();
    }

    /// Flushes the design's debug output and every open file.
    void flush();

    /// Drops the queued texts and closes the files. They are opened again, for appending, when next needed.
    void reset();

    /// Files that are open already stay where they are until the next reset.
    void setDumpDirectory(const std::string& directory);

    // Direct access. What is written there is flushed at the end of the cycle; do not keep a stream beyond that.

    /// The file of a named stream, or `fallback` where there is no name, no directory or no way to open the file.
    std::ostream& getStream(const std::string& stream, std::ostream& fallback);
    std::ostream& getDefaultDebugOStream() const;
    std::ostream& getDebugBackupOStream() const;

private:
    struct Text {
        std::string stream;
        std::string text;
    };

    const ManagerDesignSync* design() const { return m_block ? m_block->getManagerDesign() : nullptr; }
    void writeQueuedTexts();
    std::unique_ptr<std::ostream> openFile(const std::string& stream) const;

    const ManagerBlockSync* const m_block;
    const std::string m_name;
    std::string m_dumpDirectory;
    std::map<std::string, std::unique_ptr<std::ostream>> m_files;  ///< Null for a file that would not open.
    std::multimap<int, Text> m_queue;

    /// Whether text was queued or a stream handed out in this cycle. Silent cycles leave the streams alone, so that
    /// simulations do not queue for standard output.
    mutable bool m_used = false;
};

/// Gives a block debug streams that the runner can find. A block derives from it beside its port sides.
class Debuggable {
public:
    Debuggable(const ManagerBlockSync* block, const std::string& name) : m_debugStreams(block, name) {}

    DebugStreams& getDebugStreams() { return m_debugStreams; }

private:
    DebugStreams m_debugStreams;
};

}  // namespace vadarovozu
