#include "net/RxDecoder.h"

#include "core/Assertion.h"
#include "core/MappedElements.h"
#include "core/SimException.h"
#include "net/RxDecoderSized.h"
#include "net/TCPSync.h"

namespace vadarovozu {
namespace {

const std::string kFramedOutput = "rx";

}  // namespace

void TCPRxDecoderFramed::decode(RxBytes data) {
    // An empty packet would leave an output as one word of eight bytes.
    if (!data.empty()) owner().enqueRxPacket(kFramedOutput, std::move(data), 0);
}

std::unique_ptr<TCPRxDecoder> makeRxDecoder(RxPacketSink& connection, int mode,
                                            const AbstractMappedMemory* decodeMemory, int socket) {
    if (mode == TCPSync::rxFramed) return std::make_unique<TCPRxDecoderFramed>(connection);
    if (mode < TCPSync::rxFramed || mode > TCPSync::rxETI) VELSIM_THROW("Unimplemented Rx mode %1%", mode);

    VELSIM_ASSERT(decodeMemory != nullptr);
    const Data& entry = decodeMemory->getData(static_cast<unsigned>(socket));
    if (rx_decode::kEnable.of(entry) == 0) return std::make_unique<TCPRxDecoderDisabled>(connection);
    const int output = static_cast<int>(rx_decode::kOutputId.of(entry));
    // Only the per-socket mode looks at the code; the others fix the protocol.
    const uint64_t code = mode == TCPSync::rxPerSocket ? rx_decode::kCode.of(entry) : 0;

    if (code == rx_decode::kFIX || mode == TCPSync::rxFIX) {
        return std::make_unique<TCPRxDecoderSizedFIX>(connection, output);
    }
    if (code == rx_decode::kSoupBinTCP || mode == TCPSync::rxSoupBinTCP) {
        return std::make_unique<TCPRxDecoderSizedSoupBinTCP>(connection, output);
    }
    if (code == rx_decode::kETI || mode == TCPSync::rxETI) {
        return std::make_unique<TCPRxDecoderSizedETI>(connection, output);
    }
    VELSIM_THROW("Unimplemented Rx decoder %1$x", code);
}

}  // namespace vadarovozu
