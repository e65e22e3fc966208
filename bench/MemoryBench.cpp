#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "bench/Figure.h"
#include "core/ChunkPool.h"
#include "memory/MemoryControllerConfig.h"
#include "memory/MemoryControllerRAM.h"

namespace vadarovozu::bench {
namespace {

constexpr uint64_t kBursts = 1024;
constexpr uint64_t kDistinctBursts = 8;
constexpr double kMiB = 1 << 20;
/// Pages of 4 KiB in 16 MiB.
constexpr int64_t kTouchedPages = 4096;

/// So that the figures use the defaults, and no image that the user keeps is touched.
void forgetMemoryEnvironment() {
    for (const char* name : {"VELRAMSIZE", "VELRAMFILE", "VELRAMKEEP"}) unsetenv(name);
}

/// How a caller hands over its bursts: in a word made for each, or in one that it keeps.
enum class Burst { fresh, kept };

/// Reads bursts of `bits` from an image of its own, one after another.
Workload::Body reading(size_t bits, Burst burst) {
    return [bits, burst](benchmark::State& state) {
        const ChunkPool::ThreadLists lists;  // As the simulation's thread has, which reads and writes the image.
        forgetMemoryEnvironment();
        const MemoryControllerRAM image(kBursts * bits / 8, bits, MemoryControllerConfig::createTempFile());
        Data kept(static_cast<unsigned>(bits));
        uint64_t address = 0;
        while (state.KeepRunning()) {
            if (burst == Burst::kept) {
                image.readInto(address++ % kBursts, bits, kept);
                benchmark::DoNotOptimize(kept);
            } else {
                benchmark::DoNotOptimize(image.read(address++ % kBursts, bits));
            }
        }
    };
}

/// Writes bursts of `bits`, taken in turn from a few that differ, and checks the last.
Workload::Body writing(size_t bits, Burst burst) {
    return [bits, burst](benchmark::State& state) {
        const ChunkPool::ThreadLists lists;  // As the simulation's thread has, which reads and writes the image.
        forgetMemoryEnvironment();
        MemoryControllerRAM image(kBursts * bits / 8, bits, MemoryControllerConfig::createTempFile());
        // Made beforehand, so that the loop measures the image and not the making of its data.
        std::vector<Data> bursts(kDistinctBursts, Data(static_cast<unsigned>(bits)));
        for (uint64_t i = 0; i < kDistinctBursts; ++i) bursts[i].set_bits(0, 64, i + 1);
        uint64_t address = 0;
        while (state.KeepRunning()) {
            const Data& next = bursts[address % kDistinctBursts];
            if (burst == Burst::kept) {
                image.writeFrom(address % kBursts, bits, next);
            } else {
                image.write(address % kBursts, bits, next);
            }
            ++address;
        }
        if (image.read((address - 1) % kBursts, bits) != bursts[(address - 1) % kDistinctBursts]) {
            throw std::runtime_error("the image lost a write");
        }
    };
}

// The bursts of the default board, and the shortest of any, which leaves the fixed cost of an access the fewest
// words to share.
constexpr size_t kDefaultBurstBits = 3072;
constexpr size_t kShortBurstBits = 768;

const Workload kDefaultRead("image-read", reading(kDefaultBurstBits, Burst::fresh));
const Workload kDefaultWrite("image-write", writing(kDefaultBurstBits, Burst::fresh));
const Workload kShortRead("image-read-short", reading(kShortBurstBits, Burst::fresh));
const Workload kShortWrite("image-write-short", writing(kShortBurstBits, Burst::fresh));
const Workload kShortReadKept("image-read-short-kept", reading(kShortBurstBits, Burst::kept));
const Workload kShortWriteKept("image-write-short-kept", writing(kShortBurstBits, Burst::kept));

double perWord(const Workload& workload, size_t bits) {
    return workload.instructions() * 64 / static_cast<double>(bits);
}

/// One burst in each of as many pages of the default image as there are iterations, spread over all of it.
const Workload kSparseRun("sparse-run", [](benchmark::State& state) {
    forgetMemoryEnvironment();
    const MemoryControllerConfigPtr config = MemoryControllerConfig::getVel4Config(8, 0, 0, 0, 0, 32);
    const size_t bits = config->getBurstBitWidth();
    MemoryControllerRAM image(config->getRAMSize(), bits, config->getRAMFile());
    const uint64_t pages = static_cast<uint64_t>(state.max_iterations);
    const uint64_t step = config->getRAMSize() / pages / (bits / 8);
    Data burst(static_cast<unsigned>(bits));
    uint64_t page = 0;
    while (state.KeepRunning()) {
        burst.set_bits(0, 64, page);
        image.write(page++ * step, bits, burst);
    }
    for (page = 0; page < pages; ++page) {
        if (image.read(page * step, bits).get_bits(0, 64) != page) throw std::runtime_error("the image lost a write");
    }
});

const Figure kFigures[] = {
    {"memory: image read, 3072-bit bursts", "instructions per 64 bits", atMost(20),
     [] { return perWord(kDefaultRead, kDefaultBurstBits); }},
    {"memory: image write, 3072-bit bursts", "instructions per 64 bits", atMost(20),
     [] { return perWord(kDefaultWrite, kDefaultBurstBits); }},
    {"memory: image read, 768-bit bursts", "instructions per 64 bits", kNoTarget,
     [] { return perWord(kShortRead, kShortBurstBits); }},
    {"memory: image write, 768-bit bursts", "instructions per 64 bits", kNoTarget,
     [] { return perWord(kShortWrite, kShortBurstBits); }},
    {"memory: image read into a kept word, 768-bit bursts", "instructions per 64 bits", atMost(20),
     [] { return perWord(kShortReadKept, kShortBurstBits); }},
    {"memory: image write from a kept word, 768-bit bursts", "instructions per 64 bits", atMost(20),
     [] { return perWord(kShortWriteKept, kShortBurstBits); }},
    {"memory: 16 MiB touched in the 48 GiB default image", "MiB resident", atMost(64),
     [] { return kSparseRun.peakResidentBytes(kTouchedPages) / kMiB; }},
};

}  // namespace
}  // namespace vadarovozu::bench
