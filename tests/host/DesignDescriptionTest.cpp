/*
 * Checks the order in which a design description destroys its blocks and how it keeps the streams
 * of the two directions in separate numberings. The tests fill a description through a subclass
 * that opens its adding methods, and then look at a log or at the stream maps.
 */
#include <string>

#include <gmock/gmock.h>

#include "host/DesignDescription.h"
#include "host/PCIeBlocks.h"
#include "host/RegisterBlocks.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Makes these members public, so that a test can build a description from outside.
struct OpenDescription : DesignDescription {
    using DesignDescription::add;
    using DesignDescription::addFromHostStream;
    using DesignDescription::addToHostStream;
};

/// Adds its name to a log when it is destroyed.
class LoggedBlock : public RegisterBlock {
public:
    LoggedBlock(const std::string& name, std::string& log) : RegisterBlock(name), m_log(log) {}
    ~LoggedBlock() override { m_log += getName(); }

private:
    // The log must outlive the blocks, so the test declares it outside the description's scope.
    std::string& m_log;
};

TEST(DesignDescriptionTest, DestroysTheLatestBlockFirst) {
    std::string log;
    {
        OpenDescription description;
        for (const char* name : {"a", "b", "c"}) description.add<LoggedBlock>(name, log);
    }
    EXPECT_EQ(log, "cba");
}

TEST(DesignDescriptionTest, NumbersTheStreamsOfEachDirectionApart) {
    OpenDescription description;
    auto& source = description.add<PCIePushSourceSync>("source");
    auto& sink = description.add<PCIePushSinkSync>("sink");
    auto& spare = description.add<PCIePushSinkSync>("spare");
    description.addFromHostStream(3, source);
    description.addToHostStream(3, sink);
    // Number 3 serves once in each direction; its second use to the host is refused and leaves the
    // first sink listed.
    EXPECT_FAILS(description.addToHostStream(3, spare), "Stream 3 to the host is listed twice.");

    EXPECT_THAT(description.getFromHostStreams(), ElementsAre(Pair(3, &source)));
    EXPECT_THAT(description.getToHostStreams(), ElementsAre(Pair(3, &sink)));
}

}  // namespace
}  // namespace vadarovozu::test
