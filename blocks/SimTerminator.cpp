/*
 * Tests the watched blocks once in each cycle and ends the run by throwing. The mode flag picks
 * one of two tests, and they are not combined: any sink at its count, or all sinks and kernels
 * done.
 */
#include "blocks/SimTerminator.h"

#include <algorithm>
#include <memory>

#include "blocks/FileSink.h"
#include "core/SimException.h"
#include "kernel/KernelManagerBlockSync.h"

namespace vadarovozu {
namespace {

/// A kernel may finish its flush in the cycle in which it pushes its last words.
bool isFinished(const KernelManagerBlockSync& kernel) {
    const PushSourceSync& outputs = kernel;
    // Done alone is not enough: a connection still marked as pushed carries a word that its
    // receiver has yet to get. Outputs without a connection are skipped.
    return kernel.isPushOutputDone(0) && std::none_of(outputs.begin(), outputs.end(), [](const auto& connection) {
               return connection && connection->pushed;
           });
}

}  // namespace

bool SimTerminator::runCycle() {
    // In this mode finished streams do not halt the run, and a sink whose count is 0 or less never
    // does.
    if (m_haveTerminationCount) {
        if (isTerminationCountReached()) VELSIM_THROW_EXCEPTION(SimCleanHaltException("Termination Count reached."));
    } else if (areAllOutputsDone()) {
        VELSIM_THROW_EXCEPTION(SimCleanHaltException("All simulation outputs are done."));
    }
    return false;
}

bool SimTerminator::isTerminationCountReached() const {
    return std::any_of(m_fileSinks.begin(), m_fileSinks.end(),
                       [](const FilePushSink* sink) { return sink->isTerminationCountReached(); });
}

bool SimTerminator::areAllOutputsDone() const {
    // `all_of` holds for an empty list, so without sinks and kernels the first cycle halts.
    return std::all_of(m_fileSinks.begin(), m_fileSinks.end(), [](FilePushSink* sink) { return sink->isDone(); }) &&
           std::all_of(m_kernels.begin(), m_kernels.end(),
                       [](const KernelManagerBlockSync* kernel) { return isFinished(*kernel); });
}

}  // namespace vadarovozu
