#include <stdexcept>

#include "bench/Figure.h"
#include "memory/CheckBitLayout.h"

namespace vadarovozu::bench {
namespace {

// Chunks of 64 bits of which 8 are check bits, as the proxies lay them out on an ECC board.
constexpr unsigned kChunkBits = 64;
constexpr unsigned kDataBits = 56;

/// A kernel word into a bus word of `busBits` and back, as a write proxy and a read proxy do it.
void packAndUnpack(benchmark::State& state, unsigned busBits) {
    const unsigned chunks = busBits / kChunkBits;
    const CheckBitLayout layout(chunks, kChunkBits, kDataBits);
    Data kernel(chunks * kDataBits);
    for (int pos = 0; pos < static_cast<int>(kernel.size()); pos += 64)
        kernel.set_bits(pos, 64, 0x9E3779B97F4A7C15ULL * (pos + 1));
    Data bus(busBits);
    Data back(kernel.size());
    while (state.KeepRunning()) {
        layout.pack(kernel, bus);
        layout.unpack(bus, back);
        benchmark::DoNotOptimize(back);
    }
    if (back != kernel) throw std::runtime_error("the kernel word came back changed");
}

const Workload kNarrowBus("check-bits-1536", [](benchmark::State& state) { packAndUnpack(state, 1536); });
const Workload kWideBus("check-bits-3072", [](benchmark::State& state) { packAndUnpack(state, 3072); });

const Figure kFigure("memory: check-bit packing and unpacking, 3072-bit bus", "x the 1536-bit bus", atMost(2.2),
                     [] { return kWideBus.instructions() / kNarrowBus.instructions(); });

}  // namespace
}  // namespace vadarovozu::bench
