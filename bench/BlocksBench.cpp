#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/Figure.h"
#include "blocks/Fifos.h"
#include "core/ManagerDesignRunnerSync.h"
#include "core/SimException.h"

namespace vadarovozu::bench {
namespace {

constexpr unsigned kFifos = 16;
constexpr unsigned kFifoDepth = 4;
/// Cycles from a push at the source to its arrival at the sink: one per link.
constexpr uint64_t kLatency = kFifos + 1;

/// Pushes 0, 1, 2, ... whenever its output is free.
class CountingSource : public PushSourceSync {
public:
    explicit CountingSource(unsigned width) : ManagerBlockSync("source"), m_word(width, 0) {
        registerPushOutput("output");
    }

    void reset() override { m_next = 0; }
    bool runCycle() override {
        if (isPushOutputStalled(0)) return false;
        m_word = m_next++;
        pushOutput(0, m_word);
        return true;
    }

private:
    Data m_word;
    uint64_t m_next = 0;
};

/// Adds up the low 64 bits of every word, and halts the simulation after a number of cycles.
class SummingSink : public PushSinkSync {
public:
    explicit SummingSink(uint64_t cycles) : ManagerBlockSync("sink"), m_cyclesLeft(cycles) {
        registerPushInput("input");
    }

    bool isPushInputStalled(t_port_number) const override { return false; }
    void pushInput(t_port_number, const Data& word) override { m_sum += word.get_bits(0, 64); }
    void reset() override { m_sum = 0; }
    bool runCycle() override {
        if (--m_cyclesLeft == 0) VELSIM_THROW_EXCEPTION(SimCleanHaltException("All cycles have run."));
        return true;
    }

    uint64_t sum() const { return m_sum; }

private:
    uint64_t m_cyclesLeft;
    uint64_t m_sum = 0;
};

/// A source, a row of FIFOs and a sink, run for as many cycles as there are iterations on the library's own runner.
void streamThroughFifos(benchmark::State& state, unsigned width) {
    while (state.KeepRunningBatch(state.max_iterations)) {
        const auto cycles = static_cast<uint64_t>(state.max_iterations);
        CountingSource source(width);
        SummingSink sink(cycles);
        std::vector<std::unique_ptr<FifoPushToPushSync>> fifos;
        ManagerDesignSync design;
        design.addBlock(source);
        PushSourceSync* upstream = &source;
        for (unsigned i = 0; i < kFifos; ++i) {
            fifos.push_back(std::make_unique<FifoPushToPushSync>("fifo", false, kFifoDepth, width));
            upstream->connectPushOutput(0, *fifos.back(), 0);
            design.addBlock(*fifos.back());
            upstream = fifos.back().get();
        }
        upstream->connectPushOutput(0, sink, 0);
        design.addBlock(sink);

        ManagerDesignRunnerSync runner(design);
        try {
            runner.waitAbort();
        } catch (const SimCleanHaltException&) {
        }
        const uint64_t words = cycles - kLatency;
        if (sink.sum() != words * (words - 1) / 2) throw std::runtime_error("the FIFOs lost or reordered words");
    }
}

const Workload kNarrowStream("fifo-stream-64", [](benchmark::State& state) { streamThroughFifos(state, 64); });
const Workload kWideStream("fifo-stream-1536", [](benchmark::State& state) { streamThroughFifos(state, 1536); });

const Figure kFigures[] = {
    {"blocks: 16 FIFOs between source and sink, 64-bit words", "instructions per cycle", atMost(2500),
     [] { return kNarrowStream.instructions(); }},
    {"blocks: 16 FIFOs between source and sink, 1536-bit words", "instructions per cycle", atMost(3400),
     [] { return kWideStream.instructions(); }},
    {"blocks: 16 FIFOs between source and sink, heap", "allocations per cycle", atMost(0),
     [] { return kNarrowStream.allocations() + kWideStream.allocations(); }},
};

}  // namespace
}  // namespace vadarovozu::bench
