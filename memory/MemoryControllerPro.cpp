#include "memory/MemoryControllerPro.h"

#include <mutex>
#include <utility>

#include "core/Assertion.h"
#include "core/Immortal.h"
#include "core/Notice.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

/// The default controller of the process.
struct DefaultController {
    std::mutex mutex;  // Guards `controller`.
    MemoryControllerPro* controller = nullptr;
};

DefaultController& defaultController() {
    return immortal<DefaultController>();
}

}  // namespace

MemoryControllerPro::MemoryControllerPro(const std::string& name, MemoryControllerConfigPtr configuration,
                                         bool isDefault)
    : ManagerBlockIrqSync(name),
      m_isDefault(isDefault),
      m_dataFifoConfig{configuration->getStreamFIFOBitWidth(), configuration->getDataFIFODepth()},
      m_commandFifoConfig{configuration->getCommandFIFOBitWidth(), configuration->getCommandFIFODepth()},
      m_configuration(std::move(configuration)),
      m_ram(std::make_shared<MemoryControllerRAM>(m_configuration->getRAMSize(), m_configuration->getBurstBitWidth(),
                                                  m_configuration->getRAMFile(), m_configuration->isNewRAMFile())) {
    VELSIM_ASSERT(!isDefault || name == kDefaultName);
    m_phyInitDoneRegister = registerMappedRegister("MemoryControllerPro_phy_init_done", Data(1, 1));
    // Last, so that a constructor that fails leaves no default behind.
    if (isDefault) get_default_controller(this);
}

MemoryControllerPro::~MemoryControllerPro() {
    if (!m_isDefault) return;
    DefaultController& current = defaultController();
    const std::lock_guard lock(current.mutex);
    // Another controller may have become the default meanwhile; it stays so.
    if (current.controller == this) current.controller = nullptr;
}

MemoryControllerPro* MemoryControllerPro::get_default_controller(MemoryControllerPro* candidate) {
    DefaultController& current = defaultController();
    const std::lock_guard lock(current.mutex);
    if (candidate && !current.controller) current.controller = candidate;
    return current.controller;
}

MemoryControlGroupPtr MemoryControllerPro::addMemoryControlGroup(std::string name) {
    VELSIM_ASSERT(!m_initialized);
    return m_groups.emplace_back(
        std::make_shared<MemoryControlGroup>(std::move(name), m_groupCount++, m_dataFifoConfig, m_commandFifoConfig));
}

void MemoryControllerPro::streamsFinalise() {
    for (const MemoryControlGroupPtr& group : m_groups) group->addOutputStreamsToVector(m_streams);
    for (const MemoryControlGroupPtr& group : m_groups) group->addInputStreamsToVector(m_streams);
    for (const InputOutputStreamPtr& stream : m_streams) {
        printNotice("Memory Controller registered stream: %1%\n", stream->getName());
    }
    const auto streams = static_cast<unsigned>(m_streams.size());
    m_interrupt_streams = Data(streams);
    m_noStreams = Data(streams);
    m_intEnableAndRegister = registerMappedRegister("MemoryControllerPro_Int_Enable_AND", Data(streams));
    m_intDisableOrRegister = registerMappedRegister("MemoryControllerPro_Int_Disable_OR", Data(streams));
    registerMappedRegister("MemoryControllerPro_Arb_Control", Data(8));
    m_initialized = true;
    reset();
}

const MemoryControlGroupPtr* MemoryControllerPro::findGroup(const std::string& name) const {
    for (const MemoryControlGroupPtr& group : m_groups) {
        if (group->getCommandStreamName() == name) return &group;
    }
    return nullptr;
}

bool MemoryControllerPro::hasOutputStream(const std::string& name) const {
    FifoOutputStreamPtr found;
    for (const MemoryControlGroupPtr& group : m_groups) {
        if (group->hasOutputStream(name, found)) return true;
    }
    return false;
}

bool MemoryControllerPro::hasInputStream(const std::string& name) const {
    FifoInputStreamPtr found;
    for (const MemoryControlGroupPtr& group : m_groups) {
        if (group->hasInputStream(name, found)) return true;
    }
    return false;
}

bool MemoryControllerPro::hasCommandStream(const std::string& name) const {
    return findGroup(name) != nullptr;
}

FifoOutputStreamPtr MemoryControllerPro::getOutputStream(const std::string& name) const {
    FifoOutputStreamPtr found;
    for (const MemoryControlGroupPtr& group : m_groups) {
        if (group->hasOutputStream(name, found)) return found;
    }
    VELSIM_THROW("Stream not found. \n");
}

FifoInputStreamPtr MemoryControllerPro::getInputStream(const std::string& name) const {
    FifoInputStreamPtr found;
    for (const MemoryControlGroupPtr& group : m_groups) {
        if (group->hasInputStream(name, found)) return found;
    }
    VELSIM_THROW("Stream not found. \n");
}

MemoryControlGroupPtr MemoryControllerPro::getMemoryControlGroup(const std::string& name) const {
    if (const MemoryControlGroupPtr* group = findGroup(name)) return *group;
    VELSIM_THROW("Group not found. \n");
}

MemoryControlGroupPtr MemoryControllerPro::getMemoryControlGroupByCommandStreamName(const std::string& name) const {
    if (const MemoryControlGroupPtr* group = findGroup(name)) return *group;
    VELSIM_THROW("Stream not found. \n");
}

FifoCommandStreamPtr MemoryControllerPro::getCommandStream(const std::string& name) const {
    return getMemoryControlGroupByCommandStreamName(name)->getCommandStream();
}

void MemoryControllerPro::reset() {
    ManagerBlockIrqSync::reset();
    VELSIM_ASSERT(m_initialized);
    m_disableOr = m_intDisableOrRegister->getData();
    m_enableAnd = m_intEnableAndRegister->getData();
    m_andMaskEmpty = !m_enableAnd;
    m_interruptLatched = false;
    m_interrupt_streams = 0UL;
    printNotice("Memory Controller Reset (disable or: %1%, enable and: %2%)\n", m_disableOr, m_enableAnd);
    for (const MemoryControlGroupPtr& group : m_groups) group->reset();
    m_arbitrationIndex = 0;
    m_flagRegister = 0;
}

bool MemoryControllerPro::runCycle() {
    VELSIM_ASSERT(m_initialized);
    VELSIM_ASSERT(m_streams.size() == m_interrupt_streams.size());
    if (m_streams.empty()) return false;

    bool activity = false;
    for (const MemoryControlGroupPtr& group : m_groups) {
        group->newCycle();
        activity |= group->fetchAndQueueCommands();
    }

    // The search stops at the last stream and starts again from the first in the next cycle, never within one.
    size_t e = m_arbitrationIndex;
    bool ready = m_streams[e]->isNextCommandValid(m_flagRegister, m_configuration);
    while (!ready && e + 1 < m_streams.size()) {
        ++e;
        ready = m_streams[e]->isNextCommandValid(m_flagRegister, m_configuration);
    }
    if (ready) {
        execute(e);
        activity = true;
    }
    m_arbitrationIndex = (e + 1) % m_streams.size();
    return activity;
}

void MemoryControllerPro::execute(size_t e) {
    InputOutputStream& stream = *m_streams[e];
    const bool tag = stream.executeCommand(m_flagRegister, m_ram, m_configuration);
    const auto bit = static_cast<int>(e);
    m_interrupt_streams.set_bit(bit, tag);
    printNotice("Memory Controller: Command on stream #%1%(%2%) executed. (Interrupt streams value: %3%)\n", e,
                stream.getName(), m_interrupt_streams);

    const bool orCondition = tag && !m_disableOr.get_bit(bit);
    const bool andCondition = !m_andMaskEmpty && andConditionHolds();
    if ((orCondition || andCondition) && !m_interruptLatched) {
        Data completed = m_noStreams;
        completed.set_bit(bit, tag);
        printNotice("INTERRUPT (%1%, %2%)\n", m_interrupt_streams, completed);
        m_interruptLatched = andCondition;
        signalInterrupt();
    }
}

bool MemoryControllerPro::andConditionHolds() const {
    const unsigned chunks = (m_enableAnd.size() + Data::kChunkBits - 1) / Data::kChunkBits;
    for (unsigned i = 0; i < chunks; ++i) {
        const uint64_t mask = m_enableAnd.get_chunk(i);
        if ((m_interrupt_streams.get_chunk(i) & mask) != mask) return false;
    }
    return true;
}

}  // namespace vadarovozu
