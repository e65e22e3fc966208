#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ManagerSync.h"

namespace vadarovozu {

class PCIeBlockSync;

/// What the descriptions of all designs share. It owns a design's blocks, and tells the handle what it must know.
///
/// Each design derives a class `tarquelsim::VelFile` from it, in a file "VelFile.h", whose constructor takes the name
/// of the simulation and builds the whole design:
///
///     explicit VelFile(const std::string&) {
///         auto& source = add<SomeSource>("source");
///         auto& sink = add<SomePCIeSink>("sink");
///         source.connectPushOutput(0, sink, 0);
///         addToHostStream(0, sink);
///         setParam("CHAIN_LENGTH", 33);
///     }
class DesignDescription {
public:
    /// PCIe blocks by stream number.
    using StreamTable = std::map<int, PCIeBlockSync*>;

    DesignDescription(const DesignDescription&) = delete;
    DesignDescription& operator=(const DesignDescription&) = delete;

    ManagerDesignSync* getManagerDesign() { return &m_design; }

    const StreamTable& getFromHostStreams() const { return m_fromHostStreams; }
    const StreamTable& getToHostStreams() const { return m_toHostStreams; }

    // Look-ups by name, in three separate tables. Each throws for a name that its table lacks.

    ManagerBlock& getBlock(const std::string& name) const;
    int getParamValue(const std::string& name) const;
    const std::string& getStringParamValue(const std::string& name) const;

protected:
    DesignDescription() = default;
    ~DesignDescription() = default;

    /// Makes a block, which runs after those added before it and is destroyed before them. `getBlock` knows it by its
    /// own name, or as the first block of that name if there are several.
    template <class Block, class... Arguments>
    Block& add(Arguments&&... arguments) {
        Block& block = m_blocks.make<Block>(std::forward<Arguments>(arguments)...);
        enter(block.getName(), block);
        return block;
    }

    /// The same for a block that `getBlock` is to know by another name.
    template <class Block, class... Arguments>
    Block& addAs(const std::string& name, Arguments&&... arguments) {
        Block& block = m_blocks.make<Block>(std::forward<Arguments>(arguments)...);
        enter(name, block);
        return block;
    }

    /// These list a block that has been added, so that the handle gives it a shared FIFO. A number used twice in one
    /// direction throws.
    void addFromHostStream(int number, PCIeBlockSync& block);
    void addToHostStream(int number, PCIeBlockSync& block);

    /// The capability query asks for the integers "CHAIN_LENGTH", "APP_ID" and "REV_ID".
    void setParam(const std::string& name, int value) { m_params[name] = value; }
    void setStringParam(const std::string& name, const std::string& value) { m_stringParams[name] = value; }

private:
    /// Destroys the latest block first, since a block may refer to those that were made before it.
    class OwnedBlocks {
    public:
        ~OwnedBlocks() {
            while (!m_blocks.empty()) m_blocks.pop_back();
        }

        template <class Block, class... Arguments>
        Block& make(Arguments&&... arguments) {
            auto block = std::make_unique<Block>(std::forward<Arguments>(arguments)...);
            Block& made = *block;
            m_blocks.push_back(std::move(block));
            return made;
        }

    private:
        std::vector<std::unique_ptr<ManagerBlockSync>> m_blocks;
    };

    void enter(const std::string& name, ManagerBlockSync& block);

    OwnedBlocks m_blocks;
    ManagerDesignSync m_design;
    StreamTable m_fromHostStreams;
    StreamTable m_toHostStreams;
    std::unordered_map<std::string, ManagerBlock*> m_blocksByName;
    std::unordered_map<std::string, int> m_params;
    std::unordered_map<std::string, std::string> m_stringParams;
};

}  // namespace vadarovozu
