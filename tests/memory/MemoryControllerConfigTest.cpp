// Each case runs in a process of its own (see velsim_add_test), so each starts without a default configuration.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "memory/MemoryControllerConfig.h"
#include "tests/memory/Environment.h"
#include "tests/memory/InChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

using ::testing::MatchesRegex;

constexpr uint64_t kGiB = uint64_t{1} << 30;
// MatchesRegex must match the whole name, so the dots are escaped and exactly six characters have
// to follow the last one.
constexpr const char* kTempName = "/tmp/vel-sim-memory\\.mmap\\.[A-Za-z0-9]{6}";

/// Removes the temporary file that a configuration made for itself.
class TempFileSweeper {
public:
    ~TempFileSweeper() {
        for (const std::string& name : names) std::filesystem::remove(name);
    }
    // Names go in before the expectations on them run, so a failed expectation leaves no file
    // behind.
    std::vector<std::string> names;
};

/// Requests with an image file in a directory of the test's own, and with neither variable in the environment.
class MemoryControllerConfigTest : public ::testing::Test {
protected:
    // The file must exist beforehand, or the configuration would make it and print a line that
    // fileLine does not include.
    MemoryControllerConfigTest() { writeFile(m_file, ""); }

    // The initialisers have to follow the order of the members in the struct. A ramSize of 0
    // leaves the size to the environment or the board, and members not named here keep their
    // defaults.
    MemoryControllerConfigParams request(EnumBoardType board, int32_t burstSize, uint64_t ramSize = 0) const {
        return {.boardType = board,
                .burstSize = burstSize,
                .ramSize = ramSize,
                .ramFile = m_file,
                .cmdFifoDepth = 32,
                .dataFifoDepth = 512};
    }

    /// Builds the configuration, and keeps what it printed.
    MemoryControllerConfig make(const MemoryControllerConfigParams& params) {
        std::optional<MemoryControllerConfig> made;
        printed = standardOutputOf([&] { made.emplace(params); });
        if (made->getRAMFile().starts_with("/tmp/vel-sim-memory.mmap.")) m_sweeper.names.push_back(made->getRAMFile());
        return *made;
    }

    const std::string& file() const { return m_file; }
    // The line that ends the output of a successful construction, so tests append it to the
    // notices they expect.
    std::string fileLine() const { return "Simulation DRAM file: " + m_file + "\n"; }

    TempDirectory directory;
    std::string printed;

private:
    // A value from the caller's shell would change the size and the file that the tests expect.
    const ScopedVariable m_noSize{"VELRAMSIZE", nullptr};
    const ScopedVariable m_noFile{"VELRAMFILE", nullptr};
    // Built from directory, which therefore has to be declared before it.
    const std::string m_file = directory / "dram";
    TempFileSweeper m_sweeper;
};

// The first source with a usable size wins. The last case asks for 1536 with 4096 in the variable
// and gets 1536; with neither, the board decides: 12, 24 or 48 GiB.
TEST_F(MemoryControllerConfigTest, TakesTheSizeFromTheRequestTheEnvironmentOrTheBoard) {
    const struct {
        EnumBoardType board;
        int32_t burstSize;
        uint64_t requested;
        // Leading blanks, a plus sign and trailing text are accepted, so " +77" gives 77 and "4096
        // bytes" gives 4096. Zero, negative and non-numeric values are refused with a notice, and
        // the board's default applies.
        const char* variable;
        uint64_t size;
        std::string notice;
    } cases[] = {
        {btVel3, 1, 0, nullptr, 24 * kGiB, "No value in VELRAMSIZE. Using default.\n"},
        {btVel2, 0, 0, nullptr, 12 * kGiB, "No value in VELRAMSIZE. Using default.\n"},
        {btVel4, 2, 0, "0", 48 * kGiB, "Invalid value in VELRAMSIZE(0). Using default.\n"},
        {btVel4, 2, 0, "-5", 48 * kGiB, "Invalid value in VELRAMSIZE(-5). Using default.\n"},
        {btVel4, 1, 0, "lots", 48 * kGiB, "Invalid value in VELRAMSIZE(lots). Using default.\n"},
        {btVel3, 2, 0, "4096 bytes", 4096, ""},
        {btVel3, 2, 0, " +77", 77, ""},
        {btVel3, 2, 1536, "4096", 1536, ""},
    };
    for (const auto& c : cases) {
        const ScopedVariable size("VELRAMSIZE", c.variable);
        const MemoryControllerConfig config = make(request(c.board, c.burstSize, c.requested));
        EXPECT_EQ(config.getRAMSize(), c.size);
        EXPECT_EQ(printed, c.notice + "Simulation DRAM size: " + std::to_string(c.size) + " bytes\n" + fileLine());
    }
}

TEST_F(MemoryControllerConfigTest, SetsTheBusAndTheBurstOfEachBoard) {
    const struct {
        EnumBoardType board;
        int32_t burstSize;
        // On the btVel4 board the wide bus joins two words into one: a burst of 2 * 1536 bits
        // becomes one of 1 * 3072.
        bool wide;
        bool compat;
        uint64_t busWidth;
        uint64_t burstWords;
        // What compatibility mode leaves of the memory, scaled by 384 over the board's bus width:
        // 96 GiB * 384 / 1536 is 24 GiB, and 96 GiB * 384 / 3072 is 12 GiB. The btVel2 bus has 384
        // bits already, so its size stays and equals still accepts the request.
        uint64_t size;
        uint32_t maxBusWidth;
    } cases[] = {
        {btVel2, 0, true, false, 384, 2, 96 * kGiB, 384},
        {btVel3, 1, false, false, 1536, 1, 96 * kGiB, 1536},
        {btVel3, 2, false, false, 1536, 2, 96 * kGiB, 1536},
        {btVel4, 1, false, false, 1536, 1, 96 * kGiB, 3072},
        {btVel4, 2, false, false, 1536, 2, 96 * kGiB, 3072},
        {btVel4, 2, true, false, 3072, 1, 96 * kGiB, 3072},
        // The older bus keeps the number of words a burst has, and so holds a fraction of the memory.
        {btVel2, 0, true, true, 384, 2, 96 * kGiB, 384},
        {btVel3, 2, false, true, 384, 2, 24 * kGiB, 1536},
        {btVel4, 2, true, true, 384, 1, 12 * kGiB, 3072},
    };
    for (const auto& c : cases) {
        MemoryControllerConfigParams params = request(c.board, c.burstSize, 96 * kGiB);
        params.wideBus = c.wide;
        params.vel2CompatMode = c.compat;
        const MemoryControllerConfig config = make(params);
        EXPECT_EQ(config.getStreamFIFOBitWidth(), c.busWidth);
        EXPECT_EQ(config.getBurstWordSize(), c.burstWords);
        EXPECT_EQ(config.getRAMSize(), c.size);
        EXPECT_EQ(config.getMaxMemoryBusBitWidth(), c.maxBusWidth);
        EXPECT_EQ(config.getMaxMemoryBurstWordSize(), 2U);
        // The request's size is that of the board before the older bus took its share.
        EXPECT_EQ(config.equals(params), !c.compat || c.board == btVel2);
        if (c.compat) {
            EXPECT_EQ(printed,
                      "Simulation DRAM size: 103079215104 bytes\n"
                      "Activating Vel2CompatMode with a burst size of " +
                          std::to_string(c.burstWords) + " * 384 bits.\nNew DRAM size due to Vel2CompatMode " +
                          std::to_string(c.size) + " bytes.\n" + fileLine());
        }
    }
}

TEST_F(MemoryControllerConfigTest, RefusesBoardsAndBurstsThatDoNotExist) {
    const auto with = [this](EnumBoardType board, int32_t burstSize, bool wide = false, int32_t mode = 0) {
        MemoryControllerConfigParams params = request(board, burstSize, 1536);
        params.wideBus = wide;
        params.mode = mode;
        return params;
    };
    const struct {
        MemoryControllerConfigParams params;
        const char* failure;
    } cases[] = {
        {with(static_cast<EnumBoardType>(3), 1), "Unknown board type \n"},
        {with(btVel2, 1), "Invalid burst size for Vel2 \n"},
        {with(btVel3, 0), "Invalid burst size for Vel3 \n"},
        {with(btVel4, 0), "Invalid burst size for Lurin/Ruva \n"},
        // Half a word of the wide bus is no burst.
        {with(btVel4, 1, true), "Invalid burst size for Lurin/Ruva \n"},
        {with(btVel3, 3), "Unknown burst size\n"},
        {with(btVel3, 1, false, 1), "Not implemented.\n"},
    };
    for (const auto& c : cases) EXPECT_FAILS(MemoryControllerConfig(c.params), c.failure);
    EXPECT_FAILS(MemoryControllerConfig::getMaxMemoryBusBitWidth(static_cast<EnumBoardType>(-1)),
                 "Unknown board type \n");
}

TEST_F(MemoryControllerConfigTest, ChoosesTheImageFileFromTheRequestTheEnvironmentOrATemporaryFile) {
    const std::string plain = directory / "plain", folder = directory / "folder", missing = directory / "missing";
    writeFile(plain, "");
    std::filesystem::create_directory(folder);
    // The path below a regular file fails to resolve for another reason than a missing name, so it
    // falls back to a temporary file, while the missing name is created.
    const struct {
        std::string requested;
        std::optional<std::string> variable;
        std::string notice;  ///< With "@" for the name of a new temporary file.
        std::string chosen;  ///< Empty for a new temporary file.
        bool isNew;          ///< Made here, which a failed image undoes.
    } cases[] = {
        {plain, folder, "", plain, false},
        {"", plain, "", plain, false},
        {"", std::nullopt, "VELRAMFILE not set. Using: @\n", "", true},
        {"", "", "VELRAMFILE not set. Using: @\n", "", true},
        {"", folder, "Not a file: " + folder + ". Using default: @\n", "", true},
        {"", plain + "/below", "Failed to access " + plain + "/below. Using default: @\n", "", true},
        {"", missing, "Creating " + missing + "\n", missing, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        const ScopedVariable variable("VELRAMFILE", c.variable ? c.variable->c_str() : nullptr);
        MemoryControllerConfigParams params = request(btVel3, 1, 1536);
        params.ramFile = c.requested;
        const MemoryControllerConfig config = make(params);
        const std::string& chosen = config.getRAMFile();
        if (c.chosen.empty()) {
            EXPECT_THAT(chosen, MatchesRegex(kTempName));
        } else {
            EXPECT_EQ(chosen, c.chosen);
        }
        EXPECT_EQ(config.isNewRAMFile(), c.isNew);
        std::string notice = c.notice;
        // The temporary name is known only after the fact, so the chosen one takes the place of
        // the "@". The size line then goes in front and the file line behind, which is the order
        // of printing.
        if (const size_t at = notice.find('@'); at != std::string::npos) notice.replace(at, 1, chosen);
        notice.insert(0, "Simulation DRAM size: 1536 bytes\n");
        notice += "Simulation DRAM file: ";
        EXPECT_EQ(printed, notice + chosen + "\n");
        struct stat status {};
        ASSERT_EQ(stat(chosen.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // Whatever it chose, a request that leaves size and file open still matches.
        params.ramFile.clear();
        params.ramSize = 0;
        EXPECT_TRUE(config.equals(params));
    }
    EXPECT_EQ(std::filesystem::file_size(missing), 0U);
}

TEST_F(MemoryControllerConfigTest, MakesANamedFileAtTheEndOfALinkAndRefusesOneItCannotMake) {
    // The variable is the user's own: a link that leads to a missing file has that file made.
    const std::string link = directory / "link", target = directory / "target";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    {
        const ScopedVariable named("VELRAMFILE", link.c_str());
        MemoryControllerConfigParams params = request(btVel3, 1, 1536);
        params.ramFile.clear();
        EXPECT_EQ(make(params).getRAMFile(), link);
        EXPECT_EQ(printed,
                  "Simulation DRAM size: 1536 bytes\nCreating " + link + "\nSimulation DRAM file: " + link + "\n");
        EXPECT_TRUE(std::filesystem::is_regular_file(target));
    }

    // The folder nowhere does not exist, so the name counts as missing and gets its notice, and
    // only then does the creation fail.
    const std::string nowhere = directory / "nowhere/dram";
    const ScopedVariable named("VELRAMFILE", nowhere.c_str());
    MemoryControllerConfigParams params = request(btVel3, 1, 1536);
    params.ramFile.clear();
    std::string failure;
    // The failure is caught inside the capture, so that the notices printed before it are kept
    // too. The braces matter: with parentheses the statement would declare a variable named
    // params.
    const std::string notices = standardOutputOf([&] { failure = failureOf([&] { MemoryControllerConfig{params}; }); });
    EXPECT_EQ(notices, "Simulation DRAM size: 1536 bytes\nCreating " + nowhere + "\n");
    EXPECT_EQ(failure, "Cannot create file: " + nowhere + "\n");
}

TEST_F(MemoryControllerConfigTest, TakesANamedFileThatAppearsWhileItMakesItAsItStands) {
    const std::string name = directory / "appearing";
    // Runs in a child because standard output is replaced and filled for good. Problems are thrown
    // there rather than expected, and an empty string is the result that the test wants back.
    EXPECT_EQ(inChildProcess([&] {
                  // A standard output with room for the size line only, so that the configuration stops at the next
                  // line, after it has found the name missing and before it makes the file.
                  int output[2];
                  if (pipe(output) != 0) throw std::runtime_error("no pipe");
                  const std::string sizeLine = "Simulation DRAM size: 1536 bytes\n";
                  // The filling leaves exactly the 33 bytes of the size line: of a pipe of 65536
                  // bytes, 65503 are filled.
                  const int capacity = fcntl(output[1], F_GETPIPE_SZ);
                  // Without blocking, a filling that does not fit shows as a short count instead
                  // of hanging the test.
                  fcntl(output[1], F_SETFL, O_NONBLOCK);
                  const std::string filling(capacity - sizeLine.size(), '.');
                  if (write(output[1], filling.data(), filling.size()) != std::ssize(filling)) {
                      throw std::runtime_error("the pipe would not fill");
                  }
                  // Writes must block again, or the next notice would fail at once instead of
                  // holding the configuration in place.
                  fcntl(output[1], F_SETFL, 0);
                  dup2(output[1], STDOUT_FILENO);

                  MemoryControllerConfigParams params = request(btVel3, 1, 1536);
                  params.ramFile = name;
                  // Stays 0 until the thread has stored its kernel id, which is the name of its
                  // directory under /proc/self/task.
                  std::atomic<pid_t> thread = 0;
                  std::atomic<bool> made = false;
                  std::optional<MemoryControllerConfig> config;
                  std::thread making([&] {
                      thread = gettid();
                      config.emplace(params);
                      made = true;
                  });
                  // Nothing may print meanwhile, failed expectations included: the output is full.
                  const auto writingNotice = [&] {
                      if (thread == 0) return false;
                      // For a blocked thread this file gives the number of the system call and
                      // then its arguments in hexadecimal, so a write to standard output reads as
                      // SYS_write and 0x1. A running thread shows a word instead of a number.
                      std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
                      std::string number, descriptor;
                      call >> number >> descriptor;
                      return number == std::to_string(SYS_write) && descriptor == "0x1";
                  };
                  if (!eventually(writingNotice)) throw std::runtime_error("the configuration did not stop");

                  // Another process makes the file meanwhile, and is using it.
                  writeFile(name, "precious");
                  // The reader must not block either: the pipe may be empty while the constructor
                  // is still at work, and the loop has to look at made again.
                  fcntl(output[0], F_SETFL, O_NONBLOCK);
                  std::string drained(capacity, '\0');
                  while (!made) {
                      // Each read makes room in the pipe, which lets the waiting notice go
                      // through. EAGAIN only means that there is nothing to read yet.
                      if (read(output[0], drained.data(), drained.size()) < 0 && errno != EAGAIN) break;
                  }
                  // Only after the join may config be read here, as the other thread writes it.
                  making.join();
                  if (readFile(name) != "precious") throw std::runtime_error("the file was cut");
                  // A file that counts as new is undone when its image fails, which would cost the
                  // other process its data.
                  if (config->isNewRAMFile()) throw std::runtime_error("the file counts as new");
              }),
              "");
}

TEST_F(MemoryControllerConfigTest, GivesCommandsAsManyBurstBitsAsTheDataFifoAlwaysHolds) {
    const struct {
        uint64_t depth;
        // A burst on this board is two words, so the width follows log2(depth / 2), at most 8: 256
        // words are 128 bursts and give 7, while 1024 words would give 9 and stay at 8. A depth
        // that holds no whole burst, 1 or 0, gives the full 8.
        uint32_t width;
    } cases[] = {{512, 8}, {1024, 8}, {256, 7}, {4, 1}, {3, 0}, {2, 0}, {1, 8}, {0, 8}};
    for (const auto& c : cases) {
        MemoryControllerConfigParams params = request(btVel2, 0, 1536);
        params.dataFifoDepth = c.depth;
        const MemoryControllerConfig config = make(params);
        const MemoryControllerCommand& layout = *config.getCommand();
        EXPECT_EQ(layout.getSizeWidth(), c.width) << c.depth;
        EXPECT_EQ(layout.getSizePad(), 8 - c.width);
        EXPECT_EQ(layout.getAddressWidth(), 27U);
        EXPECT_EQ(layout.getIncWidth(), 8U);
        EXPECT_EQ(config.getCommandFIFOBitWidth(), 64U);
    }

    const struct {
        uint32_t value;
        // The logarithm rounded down, so 511 gives 8 and 512 gives 9. Zero has no logarithm and
        // gives 0, the same as 1.
        uint32_t bits;
    } logarithms[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {511, 8}, {512, 9}, {0x80000000, 31}, {0xFFFFFFFF, 31}};
    for (const auto& c : logarithms) EXPECT_EQ(MemoryControllerConfig::getNumberOfBitsToEncodeValue(c.value), c.bits);
}

TEST_F(MemoryControllerConfigTest, HandsOutOneConfigurationPerProcess) {
    // The factories take neither file nor size, so both have to come from the environment.
    const ScopedVariable named("VELRAMFILE", file().c_str());
    const ScopedVariable size("VELRAMSIZE", "3072");
    MemoryControllerConfigPtr first;
    EXPECT_EQ(standardOutputOf([&] { first = MemoryControllerConfig::getVel3Config(4, 72, 2, 2, 16); }),
              "Simulation DRAM size: 3072 bytes\n" + fileLine());
    EXPECT_EQ(first->getBoardType(), btVel3);
    EXPECT_EQ(first->getChunkWidth(), 72U);
    EXPECT_EQ(first->getCheckBits(), mclECC);
    EXPECT_FALSE(first->isVel2CompatMode()) << "only 1 asks for the older bus";
    EXPECT_FALSE(first->isWideBus());
    EXPECT_EQ(first->getCommandFIFODepth(), 16U);
    EXPECT_EQ(first->getDataFIFODepth(), 512U);
    EXPECT_EQ(first->getBurstWordSize(), 1U);

    // Later calls neither read the environment nor print.
    const ScopedVariable otherSize("VELRAMSIZE", "1536");
    // Passing 0 where the first call passed 2 still matches, since both leave the older bus off.
    EXPECT_EQ(standardOutputOf([&] { EXPECT_EQ(MemoryControllerConfig::getVel3Config(4, 72, 2, 0, 16), first); }), "");
    // The next four calls differ in the command FIFO depth, the burst size, the check level and
    // the board in turn. The call after them shows that a refusal leaves the default as it was.
    EXPECT_FAILS(MemoryControllerConfig::getVel3Config(4, 72, 2, 0, 32),
                 "Default Memory Configuration does not match.");
    EXPECT_FAILS(MemoryControllerConfig::getVel3Config(8, 72, 2, 0, 16),
                 "Default Memory Configuration does not match.");
    EXPECT_FAILS(MemoryControllerConfig::getVel3Config(4, 72, 1, 0, 16),
                 "Default Memory Configuration does not match.");
    EXPECT_FAILS(MemoryControllerConfig::getVel2Config(0, 72, 2, 0), "Default Memory Configuration does not match.");
    EXPECT_EQ(MemoryControllerConfig::getVel3Config(4, 72, 2, 0, 16), first);
}

TEST_F(MemoryControllerConfigTest, ChecksTheFactoryArgumentsBeforeTheDefault) {
    const ScopedVariable named("VELRAMFILE", file().c_str());
    // Both the burst size 6 and the check level 3 are wrong, and the burst size is the one
    // reported, so it is checked first.
    EXPECT_FAILS(MemoryControllerConfig::getVel4Config(6, 0, 3, 0, 0, 32), "Invalid burst size for VEL4 board.");
    EXPECT_FAILS(MemoryControllerConfig::getVel4Config(4, 0, 0, 0, 1, 32), "Invalid burst size for VEL4 board.");
    EXPECT_FAILS(MemoryControllerConfig::getVel3Config(2, 0, 0, 0, 32), "Invalid burst size for VEL3 board.");
    EXPECT_FAILS(MemoryControllerConfig::getVel4Config(8, 0, 3, 0, 0, 32), "Unknown Parity/ECC level configuration.");

    // None of those made a default, so the first call that succeeds chooses the board.
    MemoryControllerConfigPtr made;
    EXPECT_THAT(standardOutputOf([&] { made = MemoryControllerConfig::getVel2Config(7, 36, 1, 3); }),
                ::testing::HasSubstr("Simulation DRAM size: 12884901888 bytes\n"));
    EXPECT_EQ(made->getBoardType(), btVel2);
    EXPECT_EQ(made->getCheckBits(), mclParity);
    EXPECT_TRUE(made->isVel2CompatMode());
    EXPECT_TRUE(made->isWideBus());
    EXPECT_EQ(made->getCommandFIFODepth(), 32U);
    EXPECT_EQ(made->getBurstWordSize(), 2U);
    // The first argument went from 7 to 0 and the last from 3 to 1, and the call still matches the
    // default made above.
    EXPECT_EQ(MemoryControllerConfig::getVel2Config(0, 36, 1, 1), made);
    EXPECT_FAILS(MemoryControllerConfig::getVel4Config(8, 36, 1, 1, 1, 32),
                 "Default Memory Configuration does not match.");
}

TEST_F(MemoryControllerConfigTest, BuildsTheDefaultOnceWhenSimulationsStartTogether) {
    const ScopedVariable named("VELRAMFILE", file().c_str());
    // Sized before the threads start, so each thread writes an element of its own that does not
    // move.
    std::vector<MemoryControllerConfigPtr> made(8);
    const std::string notices = standardOutputOf([&] {
        std::vector<std::thread> threads;
        threads.reserve(made.size());
        for (MemoryControllerConfigPtr& config : made) {
            threads.emplace_back([&config] { config = MemoryControllerConfig::getVel4Config(8, 0, 0, 0, 1, 32); });
        }
        for (std::thread& thread : threads) thread.join();
    });
    for (const MemoryControllerConfigPtr& config : made) EXPECT_EQ(config, made.front());
    // A second build would repeat these lines. 51539607552 bytes are 48 GiB.
    EXPECT_EQ(notices,
              "No value in VELRAMSIZE. Using default.\nSimulation DRAM size: 51539607552 bytes\n" + fileLine());
}

TEST(MemoryControllerTempFileTest, MakesANewEmptyFileEachTime) {
    TempFileSweeper sweeper;
    for (int i = 0; i < 2; ++i) sweeper.names.push_back(MemoryControllerConfig::createTempFile());
    EXPECT_NE(sweeper.names[0], sweeper.names[1]);
    for (const std::string& name : sweeper.names) {
        EXPECT_THAT(name, MatchesRegex(kTempName));
        EXPECT_EQ(std::filesystem::file_size(name), 0U);
    }
}

}  // namespace
}  // namespace vadarovozu::test
