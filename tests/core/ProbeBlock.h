/*
 * Supplies blocks for tests that run a simulation on a thread of its own: one that counts the
 * calls made to it and hands its cycle to a function set by the test, and one that does nothing
 * but offer interrupts. The atomic counters may be read while the simulation runs; the plain ones
 * need it stopped.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "core/DebugStreams.h"
#include "core/ManagerBlockIrqSync.h"

namespace vadarovozu::test {

/// A block that counts what is done to it, and whose cycle a test supplies.
class ProbeBlock : public ManagerBlockSync, public Debuggable {
public:
    explicit ProbeBlock(const std::string& name = "probe") : ManagerBlockSync(name), Debuggable(this, name) {}

    void reset() override { ++resets; }
    void onSimulationEnded() override {
        endHeardOn = std::this_thread::get_id();
        ++endsHeard;
    }
    void mappedElementChanged(const MappedElement&) override { ++hostWrites; }
    void beforeReadMappedRegister() const override { ++refreshes; }

    bool runCycle() override {
        // Counted before the call, so `onCycle` sees 1 in the first cycle. Without a function the
        // cycle reports no progress.
        ++cycles;
        return onCycle && onCycle();
    }

    void setSimParameter(const std::string& name, const std::string& value) override {
        // An unknown name is ignored, so a parameter can be offered to each block in turn.
        if (parameters.contains(name)) parameters[name] = value;
    }

    bool getSimParameter(const std::string& name, std::string& value) override {
        if (parameters.contains(name)) value = parameters[name];
        return parameters.contains(name);
    }

    std::function<bool()> onCycle;
    std::map<std::string, std::string> parameters;  ///< Those that the block knows.
    std::atomic<int> cycles = 0;
    int resets = 0;
    std::atomic<int> endsHeard = 0;
    std::thread::id endHeardOn;  ///< Written before `endsHeard` grows.
    int hostWrites = 0;
    mutable int refreshes = 0;
};

class InterruptSource : public ManagerBlockIrqSync {
public:
    InterruptSource() : ManagerBlockIrqSync("interrupts") {}

    void reset() override { ManagerBlockIrqSync::reset(); }
    bool runCycle() override { return false; }
};

}  // namespace vadarovozu::test
