#pragma once

namespace vadarovozu {

/// Output that a block keeps back in a buffer of its own, such as that of a file. A block derives from it beside its
/// port sides.
///
/// A simulation that ends by itself can be neither reset nor destroyed by its host, so its thread writes such output
/// out before it stores the halt or the failure: whoever learns of the end finds the output complete.
class BufferedOutput {
public:
    /// Throws when the output cannot be written. After a halt, the simulation then ends with that failure instead;
    /// after a failure, its text is added to that of the first.
    virtual void flushOutput() = 0;

protected:
    BufferedOutput() = default;
    BufferedOutput(const BufferedOutput&) = default;
    BufferedOutput& operator=(const BufferedOutput&) = default;
    ~BufferedOutput() = default;
};

}  // namespace vadarovozu
