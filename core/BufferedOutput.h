#pragma once

namespace vadarovozu {

/// Output that a block keeps back in a buffer of its own, such as that of a file. A block derives from it beside its
/// port sides.
///
/// A simulation that halts by itself can be neither reset nor destroyed by its host, so its thread writes such output
/// out before it stores the halt: whoever learns of the halt finds the output complete.
class BufferedOutput {
public:
    /// Throws when the output cannot be written. The simulation then ends with that failure instead of the halt.
    virtual void flushOutput() = 0;

protected:
    BufferedOutput() = default;
    BufferedOutput(const BufferedOutput&) = default;
    BufferedOutput& operator=(const BufferedOutput&) = default;
    ~BufferedOutput() = default;
};

}  // namespace vadarovozu
