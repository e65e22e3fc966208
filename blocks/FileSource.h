#pragma once

#include <fstream>
#include <string>

#include "core/PullSync.h"

namespace vadarovozu {

/// Offers the words of a raw word file, from its start, on the pull output "output".
///
/// A word is read ahead, so that one can be taken in every cycle. Once no whole word is left the output is empty and
/// done for good: the bytes of an incomplete last word are ignored. A design reset starts the file again.
class FilePullSource : public PullSourceSync {
public:
    /// Opens the file and reads its first word, and throws if it cannot.
    FilePullSource(const std::string& name, const std::string& fileName, unsigned int width);

    const Data& peekOutput(t_port_number) const override { return m_word; }
    void pullOutput(t_port_number) override { readNextWord(); }
    bool isPullOutputEmpty(t_port_number) const override { return m_atEnd; }
    bool isPullOutputDone(t_port_number) const override { return m_atEnd; }
    bool runCycle() override { return false; }
    void reset() override;

private:
    /// A file that cannot be read is a failure, not its end.
    void readNextWord();

    const std::string m_fileName;
    std::ifstream m_file;
    Data m_word;
    bool m_atEnd = false;
};

}  // namespace vadarovozu
