#include "core/CycleStepper.h"

#include <algorithm>

#include "core/ManagerSync.h"

namespace vadarovozu {

template <class Side, class Link>
CycleStepper::Links<Side, Link>::Links(const std::vector<Side*>& sides) {
    for (Side* side : sides) {
        if (std::any_of(side->begin(), side->end(), [](const auto& link) { return !link; })) {
            unconnected = side;
            return;
        }
        for (const auto& link : *side) links.push_back(link.get());
    }
}

CycleStepper::CycleStepper(const ManagerDesignSync& design)
    : m_blocks(design.getBlocks()),
      m_pushSources(design.getBlocksOfType<PushSourceSync>()),
      m_pullSinks(design.getBlocksOfType<PullSinkSync>()),
      m_pushLinks(m_pushSources),
      m_pullLinks(m_pullSinks),
      m_hasLinks(!m_pushLinks.links.empty() || m_pushLinks.unconnected || !m_pullLinks.links.empty() ||
                 m_pullLinks.unconnected),
      m_hasMoreThanPushLinks(m_pushLinks.unconnected || !m_pullLinks.links.empty() || m_pullLinks.unconnected),
      m_steps(stepsOf(m_blocks)),
      m_running(runningOf(m_steps)),
      m_drains(std::any_of(m_steps.begin(), m_steps.end(), [](const Step& step) { return step.drains; })) {}

std::vector<ManagerBlockSync*> CycleStepper::runningOf(const std::vector<Step>& steps) {
    std::vector<ManagerBlockSync*> blocks;
    for (const Step& step : steps) {
        if (step.block) blocks.push_back(step.block);
    }
    return blocks;
}

std::vector<CycleStepper::Step> CycleStepper::stepsOf(const std::vector<ManagerBlockSync*>& blocks) {
    // Every other block's step drains this, which never holds a word, so that one test tells both kinds apart. Only
    // ever read, so every stepper may share it.
    static Fifo nothing(0, 0);
    std::vector<Step> steps;
    for (ManagerBlockSync* block : blocks) {
        if (block->isIdleInEveryCycle()) continue;
        Step& step = steps.emplace_back(Step{.block = block, .drain = PushSync::QueueDrain(nothing, 0)});
        const auto* const source = dynamic_cast<const PushSourceSync*>(block);
        const PushSync::QueueDrain* const drain = source ? source->getQueueDrain() : nullptr;
        if (!drain) continue;
        // An unconnected output is left to the block, which fails on it.
        PushSync::QueueDrain attached = *drain;
        if (!attached.attach(*source)) continue;
        step.drain = attached;
        step.drains = true;
    }
    steps.push_back(Step{.block = nullptr, .drain = PushSync::QueueDrain(nothing, 0)});
    return steps;
}

void CycleStepper::initialState() {
    for (ManagerBlockSync* block : m_blocks) block->initialState();
}

inline bool CycleStepper::updatePushLinks() {
    bool moved = false;
    // Pushes come first, so that a word pushed into a block can be on offer at its pull output in the same cycle.
    for (PushSync::PushConnection* link : m_pushLinks.links) moved |= link->update();
    return moved;
}

bool CycleStepper::runCycle() {
    if (m_drains) return runDrainingCycle();
    bool active = m_hasLinks && updateLinks();
    for (ManagerBlockSync* block : m_running) active |= block->runCycle();
    return active;
}

bool CycleStepper::runDrainingCycle() {
    // A design with a drain has a link, the drain's.
    bool active = updatePushLinks();
    if (m_hasMoreThanPushLinks) active |= updateTheRest();
    // The last step has no block, which ends the loop where drains need no test of their own.
    for (Step* step = m_steps.data();; ++step) {
        if (step->drain.holdsWords()) {
            active |= step->drain.passOldest();
            continue;
        }
        if (!step->block) break;
        active |= step->block->runCycle();
    }
    return active;
}

bool CycleStepper::updateLinks() {
    bool moved = updatePushLinks();
    if (m_hasMoreThanPushLinks) moved |= updateTheRest();
    return moved;
}

bool CycleStepper::updateTheRest() {
    bool moved = false;
    if (m_pushLinks.unconnected) moved |= m_pushLinks.unconnected->updateConnections();
    for (PullSync::PullConnection* link : m_pullLinks.links) moved |= link->update();
    if (m_pullLinks.unconnected) moved |= m_pullLinks.unconnected->updateConnections();
    return moved;
}

void CycleStepper::reset() {
    for (ManagerBlockSync* block : m_blocks) block->reset();
    for (PushSourceSync* source : m_pushSources) source->resetConnections();
    for (PullSinkSync* sink : m_pullSinks) sink->resetConnections();
}

void CycleStepper::abortConnections() {
    for (PushSourceSync* source : m_pushSources) source->abortConnections();
    for (PullSinkSync* sink : m_pullSinks) sink->abortConnections();
}

}  // namespace vadarovozu
