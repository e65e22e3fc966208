#include "core/EndOfSimulation.h"

#include <exception>
#include <string_view>

#include "core/BufferedOutput.h"
#include "core/ManagerSync.h"
#include "core/PeerStream.h"

namespace vadarovozu {

std::string writeOutBufferedOutput(const ManagerDesignSync& design) {
    return writeOutBufferedOutput(design.getBlocksOfType<BufferedOutput>());
}

std::string writeOutBufferedOutput(std::span<BufferedOutput* const> outputs) {
    std::string errors;
    for (BufferedOutput* output : outputs) {
        try {
            output->flushOutput();
        } catch (const std::exception& error) {
            const std::string_view text = error.what();
            errors.append("\nThen the buffered output failed: ").append(text.substr(0, text.find('\n')));
        } catch (...) {
            errors.append("\nThen the buffered output failed.");
        }
    }
    return errors;
}

void abortPeerStreams(const ManagerDesignSync& design) {
    for (PeerStream* stream : design.getBlocksOfType<PeerStream>()) stream->abortForFailure();
}

void announceEnd(const ManagerDesignSync& design) {
    for (ManagerBlockSync* block : design.getBlocks()) {
        try {
            block->onSimulationAborted();
        } catch (...) {
            // A block that cannot let go keeps what it holds; the simulation has ended already.
        }
    }
}

}  // namespace vadarovozu
