#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DynamicVarUInt.h"
#include "core/ManagerBlockIrqSync.h"
#include "core/MappedElements.h"
#include "memory/MemoryControlGroup.h"
#include "memory/MemoryControllerConfig.h"
#include "memory/MemoryControllerRAM.h"
#include "memory/MemoryControllerStreams.h"

namespace vadarovozu {

/// The card's DRAM controller, and the design's interrupt source.
///
/// It owns the DRAM image and its groups of streams. Once every group and stream exists, `streamsFinalise` numbers the
/// streams (the read streams of all groups, then the write streams) and registers the interrupt masks. In each cycle
/// the controller queues the commands that have arrived, picks one stream by round robin, and executes that stream's
/// head command whole. A stream's bit in the interrupt word is the tag of its last command.
///
/// A tagged command raises the interrupt unless its stream's bit is set in "MemoryControllerPro_Int_Disable_OR", and so
/// does the moment at which every stream of a non-empty "MemoryControllerPro_Int_Enable_AND" has last run a tagged
/// command. The latter also holds every later interrupt back until the next reset. Both masks take effect at a reset.
///
/// One controller of a process may be its default, which generated code finds with `get_default_controller`.
class MemoryControllerPro : public ManagerBlockIrqSync {
public:
    static constexpr const char* kDefaultName = "MemoryControllerPro";

    /// A default controller must have the default name. Throws if the DRAM image cannot be made, and is then not the
    /// default.
    MemoryControllerPro(const std::string& name, MemoryControllerConfigPtr configuration, bool isDefault);
    ~MemoryControllerPro() override;

    /// Only before `streamsFinalise`. Names may repeat; look-ups find the first group.
    MemoryControlGroupPtr addMemoryControlGroup(std::string name);
    /// Streams that are added to a group after this are never served.
    void streamsFinalise();

    /// By the name of the kernel's side of the stream, or of the group.
    bool hasOutputStream(const std::string& name) const;
    bool hasInputStream(const std::string& name) const;
    bool hasCommandStream(const std::string& name) const;

    // These throw for a name that no group has.

    FifoOutputStreamPtr getOutputStream(const std::string& name) const;
    FifoInputStreamPtr getInputStream(const std::string& name) const;
    MemoryControlGroupPtr getMemoryControlGroup(const std::string& name) const;
    MemoryControlGroupPtr getMemoryControlGroupByCommandStreamName(const std::string& name) const;
    FifoCommandStreamPtr getCommandStream(const std::string& name) const;

    const MemoryControllerConfigPtr& getConfiguration() const { return m_configuration; }
    const MemoryControllerRAMInterfacePtr& getRAM() const { return m_ram; }
    /// In the order of their stream numbers; empty before `streamsFinalise`.
    const std::vector<InputOutputStreamPtr>& getStreams() const { return m_streams; }

    /// Empties every stream, and latches the two interrupt masks.
    void reset() override;
    bool runCycle() override;

    /// Makes `candidate` the default if there is none yet, and returns the default, null if there is none. Safe to
    /// call from any thread.
    static MemoryControllerPro* get_default_controller(MemoryControllerPro* candidate);

private:
    /// The first group of that name, or null.
    const MemoryControlGroupPtr* findGroup(const std::string& name) const;
    /// Executes the head command of stream `e`, and raises the interrupt if the masks let it.
    void execute(size_t e);
    bool andConditionHolds() const;

    const bool m_isDefault;
    const FifoConfig m_dataFifoConfig;
    const FifoConfig m_commandFifoConfig;
    int m_groupCount = 0;
    size_t m_arbitrationIndex = 0;
    bool m_initialized = false;
    bool m_interruptLatched = false;
    bool m_andMaskEmpty = true;  // Of `m_enableAnd`, worked out at each reset.
    std::vector<MemoryControlGroupPtr> m_groups;
    std::vector<InputOutputStreamPtr> m_streams;
    Data m_interrupt_streams;
    Data m_disableOr;
    Data m_enableAnd;
    Data m_noStreams;
    MappedRegisterPtr m_intEnableAndRegister;
    MappedRegisterPtr m_intDisableOrRegister;
    MappedRegisterPtr m_phyInitDoneRegister;
    const MemoryControllerConfigPtr m_configuration;
    const MemoryControllerRAMInterfacePtr m_ram;
    uint32_t m_flagRegister = 0;
};

}  // namespace vadarovozu
