#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <exception>
#include <string>

#include <gmock/gmock.h>

#include "core/FileDescriptor.h"
#include "core/Message.h"
#include "design/VelFile.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

struct Outcome {
    int status;  ///< -1 if a signal ended the program.
    std::string output;
    std::string errors;
};

/// Runs the program in the directory of the libraries. The arguments go through a shell, and may redirect its streams;
/// `variables` are exported to it first, as in "POSIXLY_CORRECT=1".
Outcome velsimhost(const std::string& arguments, const std::string& variables = {}) {
    const TempDirectory directory;
    const std::string command = formatMessage("cd '%1%' && %6% exec '%2%' >'%3%' 2>'%4%' %5%", VELSIM_LIBRARY_DIRECTORY,
                                              VELSIMHOST, directory / "output", directory / "errors", arguments,
                                              variables.empty() ? std::string() : "export " + variables + " &&");
    const int status = std::system(command.c_str());
    return {.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            .output = readFile(directory / "output"),
            .errors = readFile(directory / "errors")};
}

std::string shippedDigest() {
    const tarquelsim::VelFile design("");
    std::string digest;
    for (uint32_t i = 0; i < 8; ++i) {
        digest += formatMessage("%08x", design.getBlock("ChecksumMemory").getMappedElement(0x3C0000 + i));
    }
    return digest;
}

constexpr const char* kEnvironments[] = {"", "POSIXLY_CORRECT=1"};

TEST(VelsimhostTest, DescribesTheShippedDesignAndCountsToOnePastTheLimit) {
    const struct {
        const char* arguments;
        int count;
    } cases[] = {
        {"libvelsim.so --cycles 0", 1},
        {"--cycles 1 ./libvelsim.so", 2},
        {"--cycles=70000 libvelsim.so", 70001},
        {"--cyc 3 -- ./libvelsim.so", 4},
    };
    // The environment that asks the C library to stop at the first operand changes nothing.
    for (const char* variables : kEnvironments) {
        for (const auto& c : cases) {
            const Outcome outcome = velsimhost(c.arguments, variables);
            EXPECT_EQ(outcome.status, 0) << c.arguments << " with " << variables;
            EXPECT_EQ(outcome.errors, "");
            EXPECT_THAT(outcome.output, MatchesRegex(formatMessage(".*Digest: +%1%\n.*Chain length: +33\n.*"
                                                                   "Cycle count: +%2%\nCycles per second: [0-9]+\n",
                                                                   shippedDigest(), c.count)));
        }
    }
}

size_t linesOf(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) ++count;
    return count;
}

TEST(VelsimhostTest, TheKernelTakesUpTheLimitOnceThoughItIsStillCountingWhenTheHostWrites) {
    // The design's first run does not end by itself, so every write of the host lands while the kernel counts, and
    // each separate write would be taken up as a change of its own.
    for (const char* library : {"liblongstart_design.so", "libvelsim.so"}) {
        const Outcome outcome = velsimhost(formatMessage("--cycles 5 %1%", library));
        EXPECT_EQ(outcome.status, 0) << library << ": " << outcome.errors;
        EXPECT_EQ(linesOf(outcome.output, "BrightnessKernel: Mapped Elements Changed: Reloaded"), 1U)
            << library << ":\n"
            << outcome.output;
    }
}

TEST(VelsimhostTest, ExplainsItselfAndRefusesBadCommandLines) {
    const Outcome help = velsimhost("libvelsim.so --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.output, StartsWith("Usage: velsimhost"));

    const struct {
        const char* arguments;
        const char* complaint;
    } cases[] = {
        {"", "no library given"},
        {"''", "no library given"},
        {"'' libvelsim.so 100", "unexpected argument '100'"},
        {"libvelsim.so 100", "unexpected argument '100'"},
        {"libvelsim.so --fast", "unknown option '--fast'"},
        {"libvelsim.so -x", "unknown option '-x'"},
        {"libvelsim.so --help=yes", "--help takes no value"},
        {"-- libvelsim.so --cycles 1", "unexpected argument '--cycles'"},
        {"libvelsim.so --cycles", "--cycles needs a number"},
        {"libvelsim.so --cycles=", "not ''"},
        {"libvelsim.so --cycles -1", "not '-1'"},
        {"libvelsim.so --cycles 1e6", "not '1e6'"},
        {"libvelsim.so --cycles 281474976710655", "from 0 to 281474976710654,"},
        {"libvelsim.so --cycles 18446744073709551616", "from 0 to 281474976710654,"},
    };
    for (const char* variables : kEnvironments) {
        for (const auto& c : cases) {
            const Outcome outcome = velsimhost(c.arguments, variables);
            EXPECT_EQ(outcome.status, 2) << c.arguments << " with " << variables;
            EXPECT_THAT(outcome.errors, AllOf(HasSubstr(c.complaint), HasSubstr("--help")));
            EXPECT_EQ(outcome.output, "");
        }
    }
}

TEST(VelsimhostTest, SaysWhyARunFailed) {
    Dl_info standardLibrary{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::terminate), &standardLibrary), 0);

    const struct {
        std::string arguments;
        const char* reason;
    } cases[] = {
        {"libm.so.6", "cannot load the library: ./libm.so.6"},  // A path, never a name to search for.
        {standardLibrary.dli_fname, "not a simulation library"},
        {"liboverrun_design.so --cycles 281474976710654", "WatchdogSync 'watchdog': reached cycle limit of 10000"},
        {"libvelsim.so --cycles 1 >/dev/full", "cannot write to standard output"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = velsimhost(c.arguments);
        EXPECT_EQ(outcome.status, 1) << c.arguments;
        EXPECT_THAT(outcome.errors,
                    AllOf(StartsWith("velsimhost: "), HasSubstr(c.reason), Not(HasSubstr("Sanitizer"))));
        EXPECT_THAT(outcome.output, Not(HasSubstr("Cycle count")));
    }

    // A design without the parameters of the capability query: the plain reason, and no backtrace.
    const Outcome lacking = velsimhost("libloopback_design.so");
    EXPECT_EQ(lacking.status, 1);
    EXPECT_EQ(lacking.errors,
              "velsimhost: the design has no parameter \"CHAIN_LENGTH\", which velsimhost asks for; a design sets it "
              "with setParam\n");
}

TEST(VelsimhostTest, ShowsALongWaitOnATerminalAndGivesUpOnADesignThatDoesNotCount) {
    const FileDescriptor terminal(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_EQ(unlockpt(terminal.get()), 0);

    const Outcome outcome = velsimhost(formatMessage("libstuck_design.so 2>%1%", ptsname(terminal.get())));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.output, MatchesRegex(".*Chain length: +7\nApplication id: +8\nRevision: +9\n.*"));

    std::string shown;
    ASSERT_TRUE(eventually([&] {
        for (char next = 0; ::read(terminal.get(), &next, 1) == 1;) shown += next;
        return shown.ends_with('\n');
    }));
    EXPECT_THAT(shown, HasSubstr("Running: 0 of 1 cycles (0%)\r\033[Kvelsimhost: the design is not counting"));
}

}  // namespace
}  // namespace vadarovozu::test
