#include <gmock/gmock.h>

#include "tests/support/Simulation.h"

namespace vadarovozu::test {
namespace {

TEST(LoopbackTest, ReturnsTheWordsOfEachStream) {
    const Simulation simulation("loopback_design");
    simulation.fromHost(0).writeWords({1, 2});
    simulation.fromHost(1).writeWords({3, 4});
    EXPECT_THAT(simulation.toHost(0).readWords(2), testing::ElementsAre(1, 2));
    EXPECT_THAT(simulation.toHost(1).readWords(2), testing::ElementsAre(3, 4));
}

}  // namespace
}  // namespace vadarovozu::test
