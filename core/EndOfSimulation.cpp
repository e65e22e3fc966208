#include "core/EndOfSimulation.h"

#include <exception>
#include <string_view>

#include "core/BufferedOutput.h"
#include "core/ManagerSync.h"
#include "core/PeerStream.h"

namespace vadarovozu {
namespace {

/// The line of write errors for the output failure that is being handled.
std::string writeErrorLine() {
    try {
        throw;
    } catch (const std::exception& error) {
        const std::string_view text = error.what();
        return "\nThen the buffered output failed: " + std::string(text.substr(0, text.find('\n')));
    } catch (...) {
        return "\nThen the buffered output failed.";
    }
}

/// Writes out every output, and returns the lines of those that failed. At a halt the first failure is kept in
/// `haltFailure` instead, since it becomes the simulation's failure.
std::string writeOutBufferedOutput(const ManagerDesignSync& design, Ending ending, std::exception_ptr& haltFailure) {
    std::string errors;
    for (BufferedOutput* output : design.getBlocksOfType<BufferedOutput>()) {
        try {
            output->flushOutput();
        } catch (...) {
            if (ending == Ending::halt && !haltFailure) {
                haltFailure = std::current_exception();
            } else {
                errors += writeErrorLine();
            }
        }
    }
    return errors;
}

void announceEnd(const ManagerDesignSync& design) {
    for (ManagerBlockSync* block : design.getBlocks()) {
        try {
            block->onSimulationEnded();
        } catch (...) {
            // A block that cannot let go keeps what it holds; the simulation has ended already.
        }
    }
}

}  // namespace

void endSimulation(const ManagerDesignSync& design, Ending ending, const PublishEnd& publish) {
    std::exception_ptr haltFailure;
    const std::string errors = writeOutBufferedOutput(design, ending, haltFailure);
    announceEnd(design);
    if (haltFailure) {
        ending = Ending::failure;
        try {
            std::rethrow_exception(haltFailure);
        } catch (...) {
            publish(ending, errors);
        }
    } else {
        publish(ending, errors);
    }
    if (ending == Ending::failure) {
        for (PeerStream* stream : design.getBlocksOfType<PeerStream>()) stream->abortForFailure();
    }
}

}  // namespace vadarovozu
