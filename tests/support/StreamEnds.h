#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/PullSync.h"
#include "core/PushSync.h"

// Sources and sinks to put around a block under test. Each has one port, number 0, named "out" or "in". A reset
// restarts an end's count of cycles and leaves its words alone.

namespace vadarovozu::test {

/// Says whether an end holds back in a cycle: a source then offers nothing, and a sink stalls or does not pull.
using Pauses = std::function<bool(uint64_t cycle)>;

/// Pauses in the cycles that are marked '#', and never after the last mark.
Pauses pausesAt(std::string marks);
Pauses randomPauses(unsigned seed, double probability);

std::vector<Data> wordsOf(unsigned width, const std::vector<uint64_t>& values);
std::vector<Data> randomWords(unsigned width, size_t count, unsigned seed);

class StreamEnd : public virtual ManagerBlockSync {
public:
    void reset() override { m_cycle = 0; }
    bool runCycle() final;

    Pauses pauses;

protected:
    /// Both mean the cycle that is under way, in either of its phases.
    uint64_t cycle() const { return m_cycle; }
    bool paused() const { return pauses && pauses(m_cycle); }

    virtual bool transfer() = 0;

private:
    uint64_t m_cycle = 0;
};

class Feeder : public StreamEnd {
public:
    void feed(const std::vector<Data>& more);

    std::deque<Data> words;  ///< Those yet to be sent.
    bool ends = false;       ///< Whether the stream is done once they are gone.

protected:
    bool done() const { return ends && words.empty(); }
};

class Collector : public StreamEnd {
public:
    /// The low 64 bits of each word.
    std::vector<uint64_t> values() const;

    std::vector<Data> words;
    std::vector<uint64_t> cycles;  ///< When each word arrived.

protected:
    void collect(const Data& word);
};

class PushFeeder : public Feeder, public PushSourceSync {
public:
    explicit PushFeeder(const std::string& name = "feeder", const std::vector<Data>& toSend = {});
    bool isPushOutputDone(t_port_number) const override { return done(); }

private:
    bool transfer() override;
};

class PullFeeder : public Feeder, public PullSourceSync {
public:
    explicit PullFeeder(const std::string& name = "feeder", const std::vector<Data>& toSend = {});
    const Data& peekOutput(t_port_number) const override { return words.at(0); }
    void pullOutput(t_port_number) override { words.pop_front(); }
    bool isPullOutputEmpty(t_port_number) const override { return words.empty() || paused(); }
    bool isPullOutputDone(t_port_number) const override { return done(); }

private:
    bool transfer() override { return false; }
};

class PushCollector : public Collector, public PushSinkSync {
public:
    explicit PushCollector(const std::string& name = "collector");
    bool isPushInputStalled(t_port_number) const override { return paused(); }
    void pushInput(t_port_number, const Data& word) override { collect(word); }

private:
    bool transfer() override { return false; }
};

class PullCollector : public Collector, public PullSinkSync {
public:
    explicit PullCollector(const std::string& name = "collector");

private:
    bool transfer() override;
};

}  // namespace vadarovozu::test
