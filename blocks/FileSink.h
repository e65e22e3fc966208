#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "core/BufferedOutput.h"
#include "core/PushSync.h"

namespace vadarovozu {

/// Writes every word pushed to its input "input" to a raw word file, and counts them. It never stalls.
///
/// Words go through the file's buffer, which is written out when the block is reset or destroyed, or when the
/// simulation ends by itself, whether it halts or fails. A design reset empties the file and starts it anew; the count
/// goes on across resets.
class FilePushSink : public PushSinkSync, public BufferedOutput {
public:
    /// Every word must be `width` bits wide. A `terminationCount` above 0 is the count at which the sink has enough.
    /// Throws if the file cannot be created.
    FilePushSink(const std::string& name, const std::string& fileName, unsigned int width, int terminationCount);

    bool isPushInputStalled(t_port_number) const override { return false; }
    /// Throws for a word of another width, and when the file cannot be written.
    void pushInput(t_port_number, const Data& word) override;
    bool runCycle() override { return false; }
    void reset() override;
    void flushOutput() override;

    /// Whether the input's stream has ended, with its last word written.
    virtual bool isDone() { return isPushInputDone(m_input); }
    bool isTerminationCountReached() const { return m_terminationCount > 0 && m_count >= m_terminationCount; }

private:
    [[noreturn, gnu::cold]] void throwWriteError() const;

    const std::string m_fileName;
    std::ofstream m_file;
    const unsigned m_width;
    const t_port_number m_input;
    const int m_terminationCount;
    int64_t m_count = 0;  ///< Since construction. So wide that it cannot overflow.
};

}  // namespace vadarovozu
