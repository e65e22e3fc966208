#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/ManagerBlock.h"

namespace vadarovozu {

class ManagerBlockIrqSync;
class ManagerDesignSync;

/// A block that takes part in a clocked design.
class ManagerBlockSync : public ManagerBlock {
public:
    explicit ManagerBlockSync(const std::string& name) : ManagerBlock(name) {}

    /// Called when the block is added to a design, which must then outlive every cycle of the block.
    virtual void setManagerDesign(ManagerDesignSync* design) { m_design = design; }

    /// Null until the block is added to a design.
    ManagerDesignSync* getManagerDesign() const { return m_design; }

    /// One clock cycle. Returns whether the block did anything: a design in which nothing happens is run slowly.
    virtual bool runCycle() = 0;

    /// The simulation has ended for good, by an abort of its own (a clean halt included) or by an error of its host's
    /// call, and the block will run no further cycle and be neither reset nor destroyed. It lets go of what it shares
    /// with other simulations. Called once, while no cycle runs, before anyone learns of the end; whatever it throws
    /// is ignored.
    virtual void onSimulationEnded() {}

    /// Whether `runCycle` does nothing and returns false, always: such a block is not called in a cycle at all.
    bool isIdleInEveryCycle() const { return m_idleInEveryCycle; }

protected:
    /// For a class whose `runCycle` is final, does nothing and returns false.
    void declareIdleInEveryCycle() { m_idleInEveryCycle = true; }

private:
    ManagerDesignSync* m_design = nullptr;
    bool m_idleInEveryCycle = false;
};

/// A design: its blocks in the order in which they run, and where its debug text goes.
///
/// It owns no block and has no lock. All blocks are added before a runner is made for it; after that, only the runner
/// changes it, between two cycles.
class ManagerDesignSync {
public:
    /// What the host adds to a register's address in the design.
    static constexpr uint32_t kRegisterAddressOffset = 64;

    ManagerDesignSync();
    ManagerDesignSync(const ManagerDesignSync&) = delete;
    ManagerDesignSync& operator=(const ManagerDesignSync&) = delete;

    /// Throws, after adding it, for a second interrupt source.
    void addBlock(ManagerBlockSync& block);

    const std::vector<ManagerBlockSync*>& getBlocks() const { return m_blocks; }

    /// The blocks that are a `T`, in order. `T` need not be a block class.
    template <class T>
    std::vector<T*> getBlocksOfType() const {
        std::vector<T*> matches;
        for (ManagerBlockSync* block : m_blocks) {
            if (T* const match = dynamic_cast<T*>(block)) matches.push_back(match);
        }
        return matches;
    }

    /// Null if the design has none.
    ManagerBlockIrqSync* getInterruptSource() const { return m_interruptSource; }

    /// Place the element "<block>.<element>": a register at `address + kRegisterAddressOffset`, a memory at `address`.
    void assignMappedRegisterAddress(uint32_t address, const std::string& name) const;
    void assignMappedMemoryAddress(uint32_t address, const std::string& name) const;

    /// Offers the parameter to every block.
    void setSimParameter(const std::string& name, const std::string& value);
    /// The answer of the first block that knows the parameter. Throws if none does.
    std::string getSimParameter(const std::string& name);

    /// Files are emptied. One that cannot be opened throws, and the output keeps going where it went before.
    void redirectDefaultDebugStream(const std::string& file);
    /// The descriptor is that of a socket, and stays the caller's.
    void redirectDefaultDebugStream(int descriptor);
    /// Also switches the backup on, for good.
    void redirectDebugBackup(const std::string& file);

    /// Both are standard output until they are redirected. Write to them with `writeText`.
    std::ostream& getDefaultDebugStream() const { return *m_defaultDebugStream; }
    std::ostream& getDebugBackupStream() const { return *m_debugBackupStream; }
    bool isDebugBackupEnabled() const { return m_debugBackupEnabled; }

private:
    std::vector<ManagerBlockSync*> m_blocks;
    ManagerBlockIrqSync* m_interruptSource = nullptr;
    std::shared_ptr<std::ostream> m_defaultDebugStream;
    std::shared_ptr<std::ostream> m_debugBackupStream;
    bool m_debugBackupEnabled = false;
};

}  // namespace vadarovozu
