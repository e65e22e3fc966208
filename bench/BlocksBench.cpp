#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Figure.h"
#include "blocks/Fifos.h"
#include "core/ManagerDesignRunnerSync.h"
#include "core/SimException.h"

namespace vadarovozu::bench {
namespace {

constexpr unsigned kFifos = 16;
/// A longer row, whose difference from the first gives the cost of each FIFO alone.
constexpr unsigned kMoreFifos = 32;
constexpr unsigned kFifoDepth = 4;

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
void streamThroughFifos(benchmark::State& state, unsigned width, unsigned length) {
    while (state.KeepRunningBatch(state.max_iterations)) {
        const auto cycles = static_cast<uint64_t>(state.max_iterations);
        CountingSource source(width);
        SummingSink sink(cycles);
        std::vector<std::unique_ptr<FifoPushToPushSync>> fifos;
        ManagerDesignSync design;
        design.addBlock(source);
        PushSourceSync* upstream = &source;
        for (unsigned i = 0; i < length; ++i) {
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
        // A push reaches the sink a cycle per link later.
        const uint64_t words = cycles - (length + 1);
        if (sink.sum() != words * (words - 1) / 2) throw std::runtime_error("the FIFOs lost or reordered words");
    }
}

/// The same row at two lengths.
struct Rows {
    Rows(unsigned width, const std::string& name)
        : row(name, [=](benchmark::State& state) { streamThroughFifos(state, width, kFifos); }),
          longerRow(name + "-longer", [=](benchmark::State& state) { streamThroughFifos(state, width, kMoreFifos); }) {}

    double instructionsPerFifo() const {
        return (longerRow.instructions() - row.instructions()) / (kMoreFifos - kFifos);
    }

    const Workload row;
    const Workload longerRow;
};

const Rows kNarrow(64, "fifo-stream-64");
const Rows kWide(1536, "fifo-stream-1536");

const Figure kFigures[] = {
    {"blocks: 16 FIFOs between source and sink, 64-bit words", "instructions per cycle", atMost(1000),
     [] { return kNarrow.row.instructions(); }},
    {"blocks: 16 FIFOs between source and sink, 1536-bit words", "instructions per cycle", atMost(1100),
     [] { return kWide.row.instructions(); }},
    {"blocks: each further FIFO in the row, 64-bit words", "instructions per cycle", atMost(55),
     [] { return kNarrow.instructionsPerFifo(); }},
    {"blocks: each further FIFO in the row, 1536-bit words", "instructions per cycle", atMost(55),
     [] { return kWide.instructionsPerFifo(); }},
    {"blocks: 16 FIFOs between source and sink, heap", "allocations per cycle", atMost(0),
     [] { return kNarrow.row.allocations() + kWide.row.allocations(); }},
};

}  // namespace
}  // namespace vadarovozu::bench
