#include "core/CycleStepper.h"

#include "core/ManagerSync.h"
#include "core/PullSync.h"
#include "core/PushSync.h"

namespace vadarovozu {

CycleStepper::CycleStepper(const ManagerDesignSync& design)
    : m_blocks(design.getBlocks()),
      m_pushSources(design.getBlocksOfType<PushSourceSync>()),
      m_pullSinks(design.getBlocksOfType<PullSinkSync>()) {}

void CycleStepper::initialState() {
    for (ManagerBlockSync* block : m_blocks) block->initialState();
}

bool CycleStepper::runCycle() {
    bool active = false;
    // Pushes come first, so that a word pushed into a block can be on offer at its pull output in the same cycle.
    for (PushSourceSync* source : m_pushSources) active |= source->updateConnections();
    for (PullSinkSync* sink : m_pullSinks) active |= sink->updateConnections();
    for (ManagerBlockSync* block : m_blocks) active |= block->runCycle();
    return active;
}

void CycleStepper::reset() {
    for (ManagerBlockSync* block : m_blocks) block->reset();
    for (PushSourceSync* source : m_pushSources) source->resetConnections();
    for (PullSinkSync* sink : m_pullSinks) sink->resetConnections();
}

void CycleStepper::announceAbort() {
    for (ManagerBlockSync* block : m_blocks) {
        try {
            block->onSimulationAborted();
        } catch (...) {
            // The simulation has ended already; a block that cannot let go keeps what it holds, and the others still
            // hear of it.
        }
    }
}

void CycleStepper::abortConnections() {
    for (PushSourceSync* source : m_pushSources) source->abortConnections();
    for (PullSinkSync* sink : m_pullSinks) sink->abortConnections();
}

}  // namespace vadarovozu
