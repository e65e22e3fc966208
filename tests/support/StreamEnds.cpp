#include "tests/support/StreamEnds.h"

#include <random>

#include "tests/support/Draws.h"

namespace vadarovozu::test {

Pauses pausesAt(std::string marks) {
    return [marks = std::move(marks)](uint64_t cycle) { return cycle < marks.size() && marks[cycle] == '#'; };
}

Pauses randomPauses(unsigned seed, double probability) {
    // Drawn in advance, because an end may be asked about one cycle several times.
    std::mt19937 random(seed);
    std::vector<bool> marks(1021);
    for (auto&& mark : marks) mark = drawChance(random, probability);
    return [marks](uint64_t cycle) -> bool { return marks[cycle % marks.size()]; };
}

std::vector<Data> wordsOf(unsigned width, const std::vector<uint64_t>& values) {
    std::vector<Data> words;
    words.reserve(values.size());
    for (const uint64_t value : values) words.emplace_back(width, value);
    return words;
}

std::vector<Data> randomWords(unsigned width, size_t count, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<Data> words(count, Data(width));
    for (Data& word : words) {
        for (int pos = 0; pos < static_cast<int>(width); pos += 64) word.set_bits(pos, 64, random());
    }
    return words;
}

bool StreamEnd::runCycle() {
    const bool active = !paused() && transfer();
    ++m_cycle;
    return active;
}

void Feeder::feed(const std::vector<Data>& more) {
    for (const Data& word : more) words.push_back(word);
}

std::vector<uint64_t> Collector::values() const {
    return {words.begin(), words.end()};
}

void Collector::collect(const Data& word) {
    words.push_back(word);
    cycles.push_back(cycle());
}

PushFeeder::PushFeeder(const std::string& name, const std::vector<Data>& toSend) : ManagerBlockSync(name) {
    registerPushOutput("out");
    feed(toSend);
}

bool PushFeeder::transfer() {
    if (words.empty() || isPushOutputStalled(0)) return false;
    pushOutput(0, words.front());
    words.pop_front();
    return true;
}

PullFeeder::PullFeeder(const std::string& name, const std::vector<Data>& toSend) : ManagerBlockSync(name) {
    registerPullOutput("out");
    feed(toSend);
}

PushCollector::PushCollector(const std::string& name) : ManagerBlockSync(name) {
    registerPushInput("in");
}

PullCollector::PullCollector(const std::string& name) : ManagerBlockSync(name) {
    registerPullInput("in");
}

bool PullCollector::transfer() {
    if (isPullInputEmpty(0)) return false;
    collect(pullInput(0));
    return true;
}

}  // namespace vadarovozu::test
