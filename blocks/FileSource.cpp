/*
 * Keeps one word read ahead of the consumer, so the end of the file is known before a pull is
 * tried.
 */
#include "blocks/FileSource.h"

#include "core/SimException.h"

namespace vadarovozu {

FilePullSource::FilePullSource(const std::string& name, const std::string& fileName, unsigned int width)
    : ManagerBlockSync(name), m_fileName(fileName), m_word(width, 0UL) {
    registerPullOutput("output");
    FilePullSource::reset();
}

void FilePullSource::reset() {
    if (m_file.is_open()) m_file.close();
    // A successful open clears the end-of-file state of the previous pass.
    m_file.open(m_fileName, std::ios::binary);
    if (!m_file) VELSIM_THROW("Error opening '%1%' file for read.", m_fileName);
    m_atEnd = false;
    readNextWord();
}

void FilePullSource::readNextWord() {
    if (m_word.readBinary(m_file)) return;
    // `bad()` ignores the end-of-file and fail bits.
    if (m_file.bad()) VELSIM_THROW("Error reading from file '%1%'.", m_fileName);
    m_atEnd = true;
}

}  // namespace vadarovozu
