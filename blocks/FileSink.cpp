/*
 * Checks the width of each pushed word, writes it and only then counts it, so a failed write
 * leaves the count as it was. Construction and reset share one path that creates the file.
 */
#include "blocks/FileSink.h"

#include "core/SimException.h"

namespace vadarovozu {

FilePushSink::FilePushSink(const std::string& name, const std::string& fileName, unsigned int width,
                           int terminationCount)
    : ManagerBlockSync(name),
      m_fileName(fileName),
      m_width(width),
      m_input(registerPushInput("input")),
      m_terminationCount(terminationCount) {
    FilePushSink::reset();
}

void FilePushSink::reset() {
    // The file is emptied next, so a tail that fails to reach it is no loss.
    if (m_file.is_open()) m_file.close();
    // An `ofstream` that is already open refuses to open again, hence the close above. A
    // successful open also clears the error flags.
    m_file.open(m_fileName, std::ios::binary | std::ios::trunc);
    if (!m_file) VELSIM_THROW("Error opening '%1%' file for write.", m_fileName);
}

void FilePushSink::pushInput(t_port_number, const Data& word) {
    if (word.size() != m_width) VELSIM_THROW("Unexpected word size when writing to file '%1%'.", m_fileName);
    if (!word.writeBinary(m_file)) throwWriteError();
    ++m_count;
}

void FilePushSink::flushOutput() {
    // The stream buffers, so a failed write may show up only here.
    if (!m_file.flush()) throwWriteError();
}

void FilePushSink::throwWriteError() const {
    VELSIM_THROW("Error writing to file '%1%'.", m_fileName);
}

}  // namespace vadarovozu
