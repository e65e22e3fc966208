#pragma once

#include <string>
#include <vector>

#include "core/ManagerSync.h"

namespace vadarovozu {

class FilePushSink;
class KernelManagerBlockSync;

/// Ends the simulation with a clean halt once the blocks that it watches have finished. It has no ports.
///
/// Finished means, in termination-count mode, that any file sink has written its count of words; otherwise, that every
/// file sink's input and every kernel's outputs are done, with no word left on its way. It looks when it runs, so the
/// blocks before it in the design have run their cycle and those after it have not. It is made after the blocks that
/// it watches, which must outlive it.
class SimTerminator : public ManagerBlockSync {
public:
    explicit SimTerminator(const std::string& name) : ManagerBlockSync(name) {}

    void addFileSink(FilePushSink* sink) { m_fileSinks.push_back(sink); }
    void addKernel(KernelManagerBlockSync* kernel) { m_kernels.push_back(kernel); }
    void setHaveTerminationCount(bool on) { m_haveTerminationCount = on; }

    /// What it watches, and how, stays as it was built.
    void reset() override {}
    /// Throws `SimCleanHaltException` once the simulation has finished. It never reports activity.
    bool runCycle() override;

private:
    bool isTerminationCountReached() const;
    bool areAllOutputsDone() const;

    std::vector<FilePushSink*> m_fileSinks;
    std::vector<KernelManagerBlockSync*> m_kernels;
    bool m_haveTerminationCount = false;
};

}  // namespace vadarovozu
