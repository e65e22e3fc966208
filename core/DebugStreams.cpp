/*
 * Collects a block's text during a cycle and sends it out, in key order, when the cycle ends. Each
 * piece goes to a named file, opened on first use, or to one of the design's streams. `m_used`
 * ties the paths together: queuing text or handing out a stream sets it, writing the queue clears
 * it, and `finishCycle` reads it to skip silent cycles.
 */
#include "core/DebugStreams.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/Notice.h"
#include "core/SimException.h"

namespace vadarovozu {

DebugStreams::DebugStreams(const ManagerBlockSync* block, const std::string& name) : m_block(block), m_name(name) {}

// Defined here, where `std::ostream` is complete, because deleting the files needs that.
DebugStreams::~DebugStreams() = default;

void DebugStreams::write(const std::string& stream, int key, const std::string& text) {
    m_queue.emplace(key, Text{.stream = stream, .text = text});
    m_used = true;
}

void DebugStreams::writeQueuedTexts() {
    // Comes first because it throws where there is no design, before the next line uses one.
    std::ostream& output = getDefaultDebugOStream();
    const bool backup = design()->isDebugBackupEnabled();
    for (const auto& [key, queued] : m_queue) {
        // With the backup on, text that has a file goes to the default output and the file, other
        // text to the default output and the backup.
        if (backup) writeText(output, queued.text);
        writeText(getStream(queued.stream, backup ? getDebugBackupOStream() : output), queued.text);
    }
    flush();
    m_queue.clear();
    // Comes last, since fetching the streams above sets it again.
    m_used = false;
}

void DebugStreams::flush() {
    flushText(getDefaultDebugOStream());
    if (design()->isDebugBackupEnabled()) flushText(getDebugBackupOStream());
    for (const auto& [stream, file] : m_files) {
        if (file) flushText(*file);
    }
}

void DebugStreams::reset() {
    m_queue.clear();
    m_files.clear();
}

void DebugStreams::setDumpDirectory(const std::string& directory) {
    m_dumpDirectory = directory;
    // What would not open in the old directory gets another chance.
    std::erase_if(m_files, [](const auto& entry) { return !entry.second; });
}

std::ostream& DebugStreams::getStream(const std::string& stream, std::ostream& fallback) {
    m_used = true;
    auto found = m_files.find(stream);
    if (found == m_files.end()) {
        if (stream.empty() || m_dumpDirectory.empty()) return fallback;
        // A failure is stored as null, so its error is printed once and not for every text.
        found = m_files.emplace(stream, openFile(stream)).first;
    }
    return found->second ? *found->second : fallback;
}

std::unique_ptr<std::ostream> DebugStreams::openFile(const std::string& stream) const {
    const std::string path = m_dumpDirectory + "/debug_printf_" + m_name + "_" + stream + ".txt";
    auto file = std::make_unique<std::ofstream>(path, std::ios::app);
    if (file->is_open()) return file;
    printError("Cannot open debug printf file '%1%': %2%\n", path, std::strerror(errno));
    return nullptr;
}

std::ostream& DebugStreams::getDefaultDebugOStream() const {
    if (!design()) VELSIM_THROW("No default debug output stream available.");
    m_used = true;
    return design()->getDefaultDebugStream();
}

std::ostream& DebugStreams::getDebugBackupOStream() const {
    if (!design()) VELSIM_THROW("No default debug backup stream available.");
    m_used = true;
    return design()->getDebugBackupStream();
}

}  // namespace vadarovozu
