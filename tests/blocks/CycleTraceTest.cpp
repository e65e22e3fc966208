// Every link of random rows of blocks, cycle by cycle, against digests of traces that were recorded once and are kept
// with the tests. Whatever makes the cycle faster must leave each of them exactly as it was.
//
// With VELSIM_WRITE_TRACES set to a directory, the test writes there the digests of what it sees, as the file of
// recorded digests, and the whole trace of each trial beside them, for a comparison line by line.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "core/SimException.h"
#include "tests/blocks/RandomRow.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

constexpr unsigned kTrials = 300;
/// Trials after those, whose rows may hold run-length expanders, fed with short runs.
constexpr unsigned kExpanderTrials = 40;
constexpr unsigned kLongestRun = 150;
/// The order of the row, then orders shuffled with the seeds 1 and up.
constexpr unsigned kOrders = 6;
constexpr uint64_t kCycleLimit = 20'000;
/// Cycles run once the feeder has sent its last word, for the rest of the stream to drain or stop.
constexpr uint64_t kCyclesAfterFeeding = 60;

/// A trial: a row with the words that go through it, its ends' pauses, and the cycle before which it is reset.
struct Trial {
    explicit Trial(unsigned number) : random(number), row(random, number > kTrials) {
        const unsigned count = row.wordsPerStream * draw(random, 1, 40);
        if (number > kTrials) {
            std::vector<uint64_t> runs;
            for (unsigned i = 0; i < count; ++i) runs.push_back(draw(random, 0, kLongestRun));
            words = wordsOf(RandomRow::kFirstWidth, runs);
        } else {
            words = randomWords(RandomRow::kFirstWidth, count, number);
        }
        resetAt = draw(random, 1, 40);
    }

    std::mt19937 random;
    RandomRow row;
    std::vector<Data> words;
    uint64_t resetAt = 0;
};

/// The message of a failure, without the backtrace, which differs from build to build.
std::string messageOf(const SimException& failure) {
    const std::string text = failure.what();
    return text.substr(0, text.rfind("\n Backtrace: "));
}

/// One link, as its ends left it at the end of a cycle: for a push link the word pushed in the cycle or '-', then 's'
/// if it was stalled and 'd' if its sink sees it done; for a pull link the word pulled or '-', then 'e' if it was
/// empty and 'd' if done.
void describeLink(std::ostream& out, const BlockPtr& from, const BlockPtr& to) {
    const auto flag = [&](bool set, char mark) { out << (set ? mark : '.'); };
    if (auto* const source = dynamic_cast<PushSourceSync*>(from.get())) {
        const PushSync::PushConnection& link = source->getPushOutputConnection(0);
        out << " P";
        if (link.pushed) {
            out << link.word;
        } else {
            out << '-';
        }
        flag(link.stalled, 's');
        flag(link.sink.isPushInputDone(link.sinkPort), 'd');
        return;
    }
    const PullSync::PullConnection& link = dynamic_cast<PullSinkSync&>(*to).getPullInputConnection(0);
    out << " L";
    if (link.pulled) {
        out << link.source.peekOutput(link.sourcePort);
    } else {
        out << '-';
    }
    flag(link.empty, 'e');
    flag(link.done, 'd');
}

/// One line a cycle: whether the cycle was active, then each link from the feeder on. A failure ends the trace with
/// its message.
std::string traceOf(unsigned number, unsigned orderSeed) {
    Trial trial(number);
    Chain chain(trial.row.blocks, trial.words, orderSeed);
    chain.feeder().pauses = randomPauses(number, 0.3);
    chain.collector().pauses = randomPauses(number + 1000, 0.3);
    const std::vector<BlockPtr>& row = chain.row();

    std::ostringstream trace;
    uint64_t fedAt = 0;
    standardOutputOf([&] {  // Sets the fan-outs' notices aside.
        try {
            for (uint64_t cycle = 0; cycle < kCycleLimit && (fedAt == 0 || cycle < fedAt + kCyclesAfterFeeding);
                 ++cycle) {
                if (cycle == trial.resetAt) {
                    chain.reset();
                    trace << "reset\n";
                }
                trace << (chain.step() ? '+' : '.');
                for (size_t i = 1; i < row.size(); ++i) describeLink(trace, row[i - 1], row[i]);
                trace << '\n';
                if (fedAt == 0 && cycle > trial.resetAt && chain.feeder().words.empty()) fedAt = cycle;
            }
        } catch (const SimException& failure) {
            trace << "failed: " << messageOf(failure) << '\n';
        }
    });
    return trace.str();
}

uint64_t digestOf(const std::string& text) {
    constexpr uint64_t kBasis = 0xCBF29CE484222325;
    constexpr uint64_t kPrime = 0x100000001B3;
    uint64_t digest = kBasis;
    for (const char c : text) digest = (digest ^ static_cast<unsigned char>(c)) * kPrime;
    return digest;
}

/// By trial and design order, as "<lines> <digest in hexadecimal>".
std::map<std::pair<unsigned, unsigned>, std::string> recordedDigests() {
    std::map<std::pair<unsigned, unsigned>, std::string> digests;
    std::istringstream lines(readFile(VELSIM_CYCLE_TRACES));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        unsigned number = 0;
        unsigned order = 0;
        std::string length;
        std::string digest;
        fields >> number >> order >> length >> digest;
        digests[{number, order}] = length.append(" ").append(digest);
    }
    return digests;
}

std::string summaryOf(const std::string& trace) {
    std::ostringstream summary;
    summary << std::count(trace.begin(), trace.end(), '\n') << ' ' << std::hex << digestOf(trace);
    return summary.str();
}

TEST(CycleTraceTest, RandomRowsMoveTheRecordedWordsAndFlagsInEveryCycle) {
    const char* const outputDirectory = std::getenv("VELSIM_WRITE_TRACES");
    std::ofstream written;
    if (outputDirectory) {
        written.open(std::string(outputDirectory) + "/RandomRowTraces.txt");
        written << "# trial, design order, lines of its trace, digest of its trace\n";
    }
    const auto recorded = recordedDigests();
    if (!outputDirectory) {
        ASSERT_EQ(recorded.size(), (kTrials + kExpanderTrials) * kOrders);
    }

    for (unsigned number = 1; number <= kTrials + kExpanderTrials; ++number) {
        // A pull FIFO works out whether it is done from flags that its own input may or may not have sampled yet in
        // the cycle, so the order of the design may shift the end of a stream: each order has its own trace.
        for (unsigned order = 0; order < kOrders; ++order) {
            const std::string trace = traceOf(number, order);
            if (outputDirectory) {
                written << number << ' ' << order << ' ' << summaryOf(trace) << '\n';
                writeFile(std::string(outputDirectory) + "/trial-" + std::to_string(number) + "-order-" +
                              std::to_string(order) + ".txt",
                          trace);
            } else {
                EXPECT_EQ(summaryOf(trace), recorded.at({number, order})) << "trial " << number << ", order " << order;
            }
        }
    }
}

}  // namespace
}  // namespace vadarovozu::test
