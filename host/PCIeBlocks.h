#pragma once

#include <memory>
#include <string>

#include "core/DynamicVarUInt.h"
#include "core/PeerStream.h"
#include "core/PullSync.h"
#include "core/PushSync.h"
#include "host/SharedFIFO.h"

// The card's PCIe streams. Each block joins one port, named like the block, to the shared FIFO of one stream, and moves
// at most one word per cycle. None ever waits for the host. The suffix of a class is the board generation whose streams
// have 128-bit words; the others have 64.

namespace vadarovozu {

/// A block with a shared FIFO. Until it has been given one, using it throws.
class PCIeBlockSync : public virtual ManagerBlockSync, public PeerStream {
public:
    static constexpr unsigned long kFifoCapacity = 4096;

    /// Called once, before the first cycle, with the simulation's name and id.
    virtual void createFIFO(const std::string& name, int id, int stream, bool toHost);

    /// Both drop what is left of the stream, and lift an abort of the FIFO.
    void reset() override { abort(); }
    virtual void abort() { fifo().reset(); }
    /// Aborts the FIFO, so that the host's calls on it return `ECONNABORTED`.
    void abortForFailure() noexcept override;

    /// For a process that ends without destroying the block.
    void removeFIFOName() const { fifo().removeName(); }

    /// Throws while the block has none.
    SharedFIFO& fifo() const;

protected:
    static constexpr unsigned kNarrowWord = 64;
    static constexpr unsigned kWideWord = 128;

    explicit PCIeBlockSync(unsigned wordBits) : m_wordBytes(wordBits / 8) {}

    bool fifoHoldsWord() const { return fifo().getDataAvailable() >= m_wordBytes; }
    bool fifoHasRoomForWord() const { return fifo().getSpaceAvailable() >= m_wordBytes; }

    /// Can be false even after `fifoHoldsWord`, since the host may reset the FIFO at any time.
    bool readWord(Data& word);
    /// Cuts or zero-extends the word to the stream's width.
    void writeWord(const Data& word);

private:
    const unsigned m_wordBytes;
    std::unique_ptr<SharedFIFO> m_fifo;
};

/// Pushes the host's words into the design.
class PCIePushSourceSync : public PCIeBlockSync, public PushSourceSync {
public:
    explicit PCIePushSourceSync(const std::string& name) : PCIePushSourceSync(name, kNarrowWord) {}

    bool runCycle() override;

protected:
    PCIePushSourceSync(const std::string& name, unsigned wordBits);

private:
    const t_port_number m_output;
    Data m_word;  // Kept between words, so that a busy stream allocates nothing.
};

class PCIePushSourceSyncVel4 : public PCIePushSourceSync {
public:
    explicit PCIePushSourceSyncVel4(const std::string& name)
        : ManagerBlockSync(name), PCIePushSourceSync(name, kWideWord) {}
};

/// Offers the host's words to the design, from a register of one word.
class PCIePullSourceSyncVel3 : public PCIeBlockSync, public PullSourceSync {
public:
    explicit PCIePullSourceSyncVel3(const std::string& name);

    const Data& peekOutput(t_port_number) const override { return m_word; }
    void pullOutput(t_port_number) override { m_holding = false; }
    bool isPullOutputEmpty(t_port_number) const override { return !m_holding; }
    bool runCycle() override;
    void abort() override;

private:
    Data m_word{kWideWord};
    bool m_holding = false;
};

/// Sends the words that are pushed to it to the host. Stalls while the FIFO has no room for one.
class PCIePushSinkSync : public PCIeBlockSync, public PushSinkSync {
public:
    explicit PCIePushSinkSync(const std::string& name) : PCIePushSinkSync(name, kNarrowWord) {}

    void pushInput(t_port_number, const Data& word) override { writeWord(word); }
    bool isPushInputStalled(t_port_number) const override { return !fifoHasRoomForWord(); }
    bool runCycle() override { return false; }

protected:
    PCIePushSinkSync(const std::string& name, unsigned wordBits);
};

class PCIePushSinkSyncVel3 : public PCIePushSinkSync {
public:
    explicit PCIePushSinkSyncVel3(const std::string& name)
        : ManagerBlockSync(name), PCIePushSinkSync(name, kWideWord) {}
};

}  // namespace vadarovozu
