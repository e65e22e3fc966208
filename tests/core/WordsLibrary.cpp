// A library of nothing but the core, which a test loads and unloads as a host loads a simulation library.

#include <thread>
#include <vector>

#include "core/DynamicVarUInt.h"

/// Makes and drops words on the calling thread and on a thread of its own, as a host and a simulation do. Returns the
/// sum of the words that each made: 200.
extern "C" [[gnu::visibility("default")]] unsigned exerciseWords() {
    const auto sum = [] {
        const std::vector<vadarovozu::Data> words(100, vadarovozu::Data(100, 1));
        vadarovozu::Data total(100);
        for (const vadarovozu::Data& word : words) total += word;
        return static_cast<unsigned>(total.toUInt64());
    };
    unsigned total = sum();
    std::thread([&] {
        const vadarovozu::ChunkPool::ThreadLists lists;
        total += sum();
    }).join();
    return total;
}
