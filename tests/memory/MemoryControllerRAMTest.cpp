// Each case runs in a process of its own (see velsim_add_test), so the access counts of the process start at 0.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "core/FileDescriptor.h"
#include "memory/ImageFileLock.h"
#include "memory/MemoryControllerRAM.h"
#include "tests/memory/Environment.h"
#include "tests/memory/InChildProcess.h"
#include "tests/memory/Memory.h"
#include "tests/memory/SmallFileSystem.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/StreamEnds.h"

namespace vadarovozu::test {
namespace {

using ::testing::Each;
using ::testing::MatchesRegex;

/// Images in a directory of the test's own, made without printing.
class MemoryControllerRAMTest : public ::testing::Test {
protected:
    std::unique_ptr<MemoryControllerRAM> make(uint64_t size, size_t burstBits) {
        std::unique_ptr<MemoryControllerRAM> image;
        printed = standardOutputOf([&] { image = std::make_unique<MemoryControllerRAM>(size, burstBits, name); });
        return image;
    }

    std::string deleting() const { return "Will delete RAM file " + name + " (set VELRAMKEEP in order to keep it.)\n"; }
    std::string keeping() const { return "VELRAMKEEP is defined. Will keep RAM file " + name + "\n"; }

    TempDirectory directory;
    const std::string name = directory / "dram";
    std::string printed;
    std::optional<ScopedVariable> keep{std::in_place, "VELRAMKEEP", nullptr};
};

TEST_F(MemoryControllerRAMTest, HoldsWholeBurstsOnly) {
    EXPECT_EQ(make(1536, 3072)->getSize(), 1536U);
    EXPECT_FAILS(make(1000, 3072), "RAM size must be multiple of burst size (3072 bits)\n");
    EXPECT_FAILS(MemoryControllerRAM(1536, 768, ""), "No filename given!");
    EXPECT_FAILS(MemoryControllerRAM(1536, 768, directory / "nowhere/dram"),
                 "Cannot create file: " + directory / "nowhere/dram" + "\n");
}

TEST_F(MemoryControllerRAMTest, StoresEachBurstAsOneLittleEndianNumberAtItsPlace) {
    keep.emplace("VELRAMKEEP", "1");
    const auto image = make(1024, 128);
    EXPECT_EQ(image->read(5, 128), Data(128, 0));

    Data burst(128);
    burst.set_bits(0, 64, 0x0102030405060708);
    burst.set_bits(64, 64, 0x1112131415161718);
    image->write(3, 128, burst);
    EXPECT_EQ(image->read(3, 128), burst);
    const std::string bytes = readFile(name);
    ASSERT_EQ(bytes.size(), 1024U);
    EXPECT_EQ(bytes.substr(48, 16), "\x08\x07\x06\x05\x04\x03\x02\x01\x18\x17\x16\x15\x14\x13\x12\x11");
    EXPECT_EQ(bytes.find_first_not_of('\0', 64), std::string::npos);
    EXPECT_EQ(bytes.find_first_not_of('\0'), 48U);

    // Other widths see the same bytes.
    const std::vector<Data> words = randomWords(768, 4, 1);
    for (size_t i = 0; i < words.size(); ++i) image->write(i, 768, words[i]);
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(image->read(i, 768), words[i]);
    EXPECT_EQ(image->read(0, 128), words[0].slice(0, 128));
}

TEST_F(MemoryControllerRAMTest, RefusesAccessesBeyondTheEndAndChangesNothing) {
    keep.emplace("VELRAMKEEP", "1");
    const auto image = make(384, 768);
    const Data ones = ~Data(768);
    EXPECT_FAILS(image->read(4, 768), "RAM read-access out of bounds: 384\n");
    EXPECT_FAILS(image->write(4, 768, ones), "RAM write-access out of bounds: 384\n");
    // Nothing of a burst that reaches beyond the end is touched; the first word outside is named.
    EXPECT_FAILS(image->write(1, 2048, ~Data(2048)), "RAM write-access out of bounds: 384\n");
    EXPECT_FAILS(image->read(uint64_t{1} << 60, 768), "RAM read-access out of bounds: 110680464442257309696\n");
    EXPECT_EQ(readFile(name), std::string(384, '\0'));

    image->write(3, 768, ones);
    EXPECT_EQ(image->read(3, 768), ones);
}

TEST_F(MemoryControllerRAMTest, ReadsAndWritesThroughAWordThatTheCallerKeeps) {
    const auto image = make(4 * 96, 768);
    const std::vector<Data> bursts = randomWords(768, 2, 3);
    image->writeFrom(1, 768, bursts[0]);
    image->write(2, 768, bursts[1]);
    Data kept(64, 5);  // Of another width, which the first read replaces.
    image->readInto(1, 768, kept);
    EXPECT_EQ(kept, bursts[0]);
    image->readInto(2, 768, kept);
    EXPECT_EQ(kept, bursts[1]);
    EXPECT_EQ(image->read(1, 768), bursts[0]);

    EXPECT_FAILS(image->readInto(4, 768, kept), "RAM read-access out of bounds: 384\n");
    EXPECT_EQ(kept, bursts[1]);
    EXPECT_FAILS(image->writeFrom(4, 768, kept), "RAM write-access out of bounds: 384\n");

    // An image that has only the two plain accesses serves the kept word through them.
    RecordingRAM recorded;
    recorded.writeFrom(7, 768, bursts[0]);
    recorded.readInto(7, 768, kept);
    EXPECT_EQ(kept, bursts[0]);
    EXPECT_EQ(recorded.writes, std::vector<uint64_t>{7});
    EXPECT_EQ(recorded.reads, std::vector<uint64_t>{7});
}

TEST_F(MemoryControllerRAMTest, MarksEvery500thReadAndWriteOfTheProcess) {
    const auto first = make(3072, 768);
    const auto second = make(3072, 768);
    const Data burst(768);
    EXPECT_EQ(standardOutputOf([&] {
                  for (int i = 0; i < 250; ++i) first->read(1, 768);
                  // Accesses through a kept word count the same.
                  Data kept;
                  for (int i = 0; i < 249; ++i) second->readInto(1, 768, kept);
                  for (int i = 0; i < 499; ++i) second->writeFrom(2, 768, burst);
              }),
              "");
    EXPECT_EQ(standardOutputOf([&] { first->read(0, 768); }), "r");
    EXPECT_EQ(standardOutputOf([&] { first->write(0, 768, burst); }), "w");

    // Simulations that run at once share the counts, and lose none.
    const std::string marks = standardOutputOf([&] {
        std::vector<std::thread> threads;
        threads.reserve(4);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 1000; ++i) (t % 2 == 0 ? first : second)->read(i % 4, 768);
            });
        }
        for (std::thread& thread : threads) thread.join();
    });
    EXPECT_EQ(marks, std::string(8, 'r'));
}

TEST_F(MemoryControllerRAMTest, RemovesTheFileUnlessAskedToKeepIt) {
    // The image's own file, beside the named one, whose name goes as soon as it is made.
    const std::string ownFile =
        "Will delete RAM file " + name + "\\.[A-Za-z0-9]{6} \\(set VELRAMKEEP in order to keep it\\.\\)\n";
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        keep.emplace("VELRAMKEEP", unset);
        writeFile(name, "old contents");
        auto image = make(768, 768);
        // The old file goes before the image is made.
        ASSERT_TRUE(printed.starts_with(deleting())) << printed;
        EXPECT_THAT(printed.substr(deleting().size()), MatchesRegex(ownFile));
        EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
        EXPECT_EQ(image->read(0, 768), Data(768));
        EXPECT_EQ(standardOutputOf([&] { image.reset(); }), "");
    }

    const auto image = make(768, 768);
    const std::string failedUnlink = deleting() + "Unlink of " + name + " failed. (ErrNo: 2)\n";
    ASSERT_TRUE(printed.starts_with(failedUnlink)) << printed;
    EXPECT_THAT(printed.substr(failedUnlink.size()), MatchesRegex(ownFile));
}

TEST_F(MemoryControllerRAMTest, GivesAnUnkeptImageWhoseNameIsAsLongAsADirectoryAllowsAFileOfItsOwn) {
    // A private file's name is longer than the configured one; where that would be too long, its last part is cut.
    const std::string accented = "\xC3\xA9";
    std::string wide = "d";
    while (wide.size() < 250) wide += accented;
    for (const std::string& part : {std::string(250, 'd'), std::string(255, 'd'), wide}) {
        SCOPED_TRACE(part.size());
        const std::string longName = directory / part;
        std::unique_ptr<MemoryControllerRAM> image;
        printed = standardOutputOf([&] { image = std::make_unique<MemoryControllerRAM>(768, 768, longName); });
        const Data burst = randomWords(768, 1, 7).front();
        image->write(0, 768, burst);
        EXPECT_EQ(image->read(0, 768), burst);
        image.reset();
        EXPECT_TRUE(std::filesystem::is_empty(directory.path()));

        // The own file's line comes after the configured name's two.
        const std::string own = "Will delete RAM file " + directory.path() + "/";
        const size_t at = printed.rfind(own);
        ASSERT_NE(at, std::string::npos) << printed;
        const std::string ownPart =
            printed.substr(at + own.size(), printed.find(' ', at + own.size()) - at - own.size());
        ASSERT_GE(ownPart.size(), 7U);
        const std::string kept = ownPart.substr(0, ownPart.size() - 7);
        EXPECT_LE(ownPart.size(), 255U);
        EXPECT_TRUE(part.starts_with(kept)) << ownPart;
        // Cut between characters.
        if (kept.size() < part.size()) {
            EXPECT_NE(static_cast<unsigned char>(part[kept.size()]) & 0xC0U, 0x80U);
        }
    }
}

/// Writes bursts of its own into each of the first `bursts` of the image and reads them back. Throws if one changed.
void fillAndCheck(MemoryControllerRAM& image, uint64_t bursts, uint32_t seed) {
    const std::vector<Data> words = randomWords(768, bursts, seed);
    for (uint64_t b = 0; b < bursts; ++b) image.write(b, 768, words[b]);
    for (uint64_t b = 0; b < bursts; ++b) {
        if (image.read(b, 768) != words[b]) VELSIM_THROW("the image lost burst %1%", b);
    }
}

TEST_F(MemoryControllerRAMTest, GivesEachUnkeptImageAFileOfItsOwnWhenManyStartAtOnce) {
    constexpr int kImages = 12;
    constexpr uint64_t kBursts = 16;
    for (int round = 0; round < 5; ++round) {
        std::vector<std::string> failures(kImages);
        std::latch start(kImages);
        standardOutputOf([&] {
            std::vector<std::thread> threads;
            threads.reserve(kImages);
            for (int i = 0; i < kImages; ++i) {
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    failures[i] = failureOf([&] {
                        MemoryControllerRAM image(kBursts * 96, 768, name);
                        fillAndCheck(image, kBursts, static_cast<uint32_t>(i + 1));
                    });
                });
            }
            for (std::thread& thread : threads) thread.join();
        });
        EXPECT_THAT(failures, Each(std::string("<nothing was thrown>"))) << "round " << round;
        EXPECT_TRUE(std::filesystem::is_empty(directory.path())) << "round " << round;
    }
}

TEST_F(MemoryControllerRAMTest, LeavesNoFileOfItsOwnMakingWhenItFails) {
    const struct {
        const char* keep;
        bool existed;  ///< Or made empty for this run.
        uint64_t size;
        size_t bits;
        bool remains;
    } cases[] = {
        // Refused before anything is made: only a file that was there before stays.
        {nullptr, false, 1000, 768, false},
        {nullptr, true, 1000, 768, true},
        {"1", false, 1000, 768, false},
        {"1", true, 1000, 768, true},
        // Too large to be given its length or to be mapped. The named file goes by the rule, and the image's own
        // with it.
        {nullptr, false, uint64_t{1} << 62, 64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.keep ? "kept" : "unkept") << (c.existed ? ", existing" : ", new") << ", "
                                        << c.size << " bytes");
        keep.emplace("VELRAMKEEP", c.keep);
        writeFile(name, c.existed ? "old contents" : "");
        std::string failure;
        standardOutputOf([&] { failure = failureOf([&] { MemoryControllerRAM(c.size, c.bits, name, !c.existed); }); });
        EXPECT_NE(failure, "<nothing was thrown>");
        EXPECT_EQ(std::filesystem::exists(name), c.remains);
        if (c.remains) {
            EXPECT_EQ(readFile(name), "old contents");
        }
        std::filesystem::remove(name);
        EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
    }
}

TEST_F(MemoryControllerRAMTest, NeverCutsOrGrowsAKeptFileThatAnotherImageMaps) {
    keep.emplace("VELRAMKEEP", "1");
    auto first = make(2 * 96, 768);
    const Data burst = randomWords(768, 1, 4).front();
    first->write(1, 768, burst);
    const auto expectRefused = [&] {
        for (const uint64_t size : {uint64_t{96}, uint64_t{3 * 96}}) {
            EXPECT_FAILS(make(size, 768), "RAM file " + name + " is in use by another simulation with 192 bytes, and " +
                                              "cannot take the " + std::to_string(size) + " bytes of this one.\n");
        }
        EXPECT_EQ(std::filesystem::file_size(name), 2 * 96U);
    };
    expectRefused();
    EXPECT_EQ(first->read(1, 768), burst);

    // An image of the same size shares the file, and holds it as the first did, once the first has gone.
    auto second = make(2 * 96, 768);
    EXPECT_EQ(second->read(1, 768), burst);
    second->write(0, 768, ~burst);
    EXPECT_EQ(first->read(0, 768), ~burst);
    first.reset();
    expectRefused();
    EXPECT_EQ(second->read(1, 768), burst);

    // Once no image maps it, another size is taken.
    second.reset();
    EXPECT_EQ(make(3 * 96, 768)->read(1, 768), burst);
    EXPECT_EQ(std::filesystem::file_size(name), 3 * 96U);
}

/// Whether the thread waits in a call of that number.
bool waitsIn(pid_t thread, long call) {
    std::ifstream state("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    state >> number;
    return number == call;
}

TEST_F(MemoryControllerRAMTest, AFailedImageLeavesTheFileItMadeToAnImageThatOpenedItMeanwhile) {
    // This run made the file, another found it and opened it, and this one fails before it gives the file a length.
    // The test holds the setup of the file's images, so that the other image waits between its open and its setup.
    keep.emplace("VELRAMKEEP", "1");
    writeFile(name, "");
    const FileDescriptor held(open(name.c_str(), O_RDWR | O_CLOEXEC));
    std::optional<ImageFileLock> setup(std::in_place, held.get());
    const Data burst = randomWords(768, 1, 6).front();
    std::atomic<pid_t> opener = 0, failer = 0;
    std::atomic<bool> failed = false;
    std::string opened, failure;
    bool waited = false, ended = false;
    standardOutputOf([&] {
        std::thread opening([&] {
            opener = gettid();
            opened = failureOf([&] { MemoryControllerRAM(2 * 96, 768, name).write(1, 768, burst); });
        });
        waited = eventually([&] { return opener != 0 && waitsIn(opener, SYS_fcntl); });
        std::thread failing([&] {
            failer = gettid();
            failure = failureOf([&] { MemoryControllerRAM(1000, 768, name, true); });
            failed = true;
        });
        // It removes the file at once, or waits for the setup to see whether another image took the file meanwhile.
        ended = eventually([&] { return failed || (failer != 0 && waitsIn(failer, SYS_fcntl)); });
        setup.reset();
        opening.join();
        failing.join();
    });
    ASSERT_TRUE(waited && ended);
    EXPECT_EQ(failure, "RAM size must be multiple of burst size (768 bits)\n");
    EXPECT_EQ(opened, "<nothing was thrown>");
    // The other image worked on the file under the name, where the next run finds what it wrote.
    keep.emplace("VELRAMKEEP", "1");
    ASSERT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(make(2 * 96, 768)->read(1, 768), burst);
}

TEST_F(MemoryControllerRAMTest, KeepsTheContentsForTheNextRunWhenAsked) {
    keep.emplace("VELRAMKEEP", "yes");
    const Data burst = randomWords(768, 1, 2).front();
    {
        const auto image = make(2 * 96, 768);
        EXPECT_EQ(printed, keeping() + keeping());
        image->write(1, 768, burst);
    }
    ASSERT_EQ(std::filesystem::file_size(name), 2 * 96U);

    // A longer image extends the file with zeros, a shorter one cuts it.
    EXPECT_EQ(make(3 * 96, 768)->read(1, 768), burst);
    const auto shorter = make(96, 768);
    EXPECT_FAILS(shorter->read(1, 768), "RAM read-access out of bounds: 96\n");
    EXPECT_EQ(std::filesystem::file_size(name), 96U);
}

TEST_F(MemoryControllerRAMTest, NeverWritesThroughALinkPlacedUnderItsName) {
    const std::string victim = directory / "victim";
    writeFile(victim, "precious");
    std::atomic<bool> running = true;
    // Puts a link in place whenever the name is free, as another user of a shared directory could.
    std::thread intruder([&] {
        while (running) symlink(victim.c_str(), name.c_str());
    });
    int refused = 0;
    standardOutputOf([&] {
        for (int i = 0; i < 300; ++i) {
            const std::string failure =
                failureOf([&] { MemoryControllerRAM(96 * 1024, 768, name).write(0, 768, ~Data(768)); });
            if (failure != "<nothing was thrown>") {
                EXPECT_EQ(failure, "Cannot create file: " + name + "\n");
                ++refused;
            }
        }
    });
    running = false;
    intruder.join();
    EXPECT_EQ(readFile(victim), "precious") << refused << " of the images were refused";
}

uint64_t pageBytes() {
    return static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

/// Images on a file system of 1 MiB, in a child process that mounts it over the test's directory.
class MemoryControllerRAMOnASmallFileSystemTest : public MemoryControllerRAMTest {
protected:
    static constexpr size_t kFileSystemBytes = 1 << 20;

    void SetUp() override { skipWithoutSmallFileSystem(); }

    std::string noSpace(uint64_t bytes, uint64_t from) const {
        return "No space for the DRAM image in " + name + ": " + std::to_string(bytes) + " bytes from byte " +
               std::to_string(from) + " could not be reserved (No space left on device).\n";
    }

    /// Gives the rest of the file system to a file of its own, to the last page.
    void fillFileSystem() const {
        const FileDescriptor filler(open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const std::string page(pageBytes(), 'x');
        while (write(filler.get(), page.data(), page.size()) > 0) {
        }
    }
};

TEST_F(MemoryControllerRAMOnASmallFileSystemTest, EndsTheAccessThatFindsNoSpaceAndNotTheProcess) {
    for (const char* kept : {static_cast<const char*>(nullptr), "1"}) {
        SCOPED_TRACE(kept ? "kept" : "unkept");
        keep.emplace("VELRAMKEEP", kept);
        EXPECT_EQ(inChildProcess([&] {
                      mountSmallFileSystem(directory.path(), kFileSystemBytes);
                      const auto image = make(4 * kFileSystemBytes / 96 * 96, 768);
                      const Data burst = randomWords(768, 1, 5).front();
                      std::string failure = "<nothing was thrown>";
                      uint64_t written = 0;
                      while (failure == "<nothing was thrown>") {
                          failure = failureOf([&] { image->write(written, 768, burst); });
                          if (failure == "<nothing was thrown>") ++written;
                      }
                      // Every page of the file system went to the image, and the burst that failed needed the next.
                      const uint64_t page = pageBytes();
                      const uint64_t needed = (written * 96 + 95) / page * page;
                      if (failure != noSpace(page, needed))
                          throw std::runtime_error("the write failed with: " + failure);
                      if (needed != kFileSystemBytes)
                          throw std::runtime_error("it failed at byte " + std::to_string(needed));
                      // What was written stays readable, and a read of a part never touched fails as the write did.
                      if (image->read(written - 1, 768) != burst) throw std::runtime_error("a burst was lost");
                      const uint64_t unread = 3 * kFileSystemBytes / 96;
                      const std::string read = failureOf([&] { image->read(unread, 768); });
                      if (read != noSpace(page, unread * 96 / page * page)) {
                          throw std::runtime_error("the read failed with: " + read);
                      }
                  }),
                  "");
    }
}

TEST_F(MemoryControllerRAMOnASmallFileSystemTest, ReadsAndWritesTheKeptImagesPagesThatHaveTheirSpaceWhenItIsFull) {
    // The user's DRAM contents, written into the file by hand: the file system gave space to their pages alone.
    // Burst 42 spans two pages; burst 341 two pages and two 32 KiB regions.
    const uint64_t places[] = {0, 42, 341, 1041};
    const std::vector<Data> bursts = randomWords(768, std::size(places), 8);
    keep.emplace("VELRAMKEEP", "1");
    EXPECT_EQ(inChildProcess([&] {
                  mountSmallFileSystem(directory.path(), kFileSystemBytes);
                  {
                      const auto image = make(kFileSystemBytes / 96 * 96 * 4, 768);
                      // Unused by the image from here on: the file as the user leaves it.
                  }
                  const FileDescriptor file(open(name.c_str(), O_RDWR | O_CLOEXEC));
                  for (size_t i = 0; i < std::size(places); ++i) {
                      std::vector<std::byte> bytes(96);
                      bursts[i].toBytes(std::span(bytes));
                      if (pwrite(file.get(), bytes.data(), 96, static_cast<off_t>(places[i] * 96)) != 96) {
                          throw std::runtime_error("the contents could not be written");
                      }
                  }
                  fillFileSystem();

                  const auto image = make(kFileSystemBytes / 96 * 96 * 4, 768);
                  for (size_t i = 0; i < std::size(places); ++i) {
                      if (image->read(places[i], 768) != bursts[i]) throw std::runtime_error("a burst was lost");
                  }
                  // Written again in place, and beside them in the same pages.
                  for (size_t i = 0; i < std::size(places); ++i) {
                      image->write(places[i], 768, ~bursts[i]);
                      image->write(places[i] + 1, 768, bursts[i]);
                  }
                  for (size_t i = 0; i < std::size(places); ++i) {
                      if (image->read(places[i], 768) != ~bursts[i] || image->read(places[i] + 1, 768) != bursts[i]) {
                          throw std::runtime_error("a burst written on the full file system was lost");
                      }
                  }
                  // A page that has no space still fails, alone.
                  const uint64_t page = pageBytes();
                  const uint64_t elsewhere = 2 * kFileSystemBytes / 96 + 1;  // In one page.
                  const std::string failure = failureOf([&] { image->write(elsewhere, 768, bursts[0]); });
                  if (failure != noSpace(page, elsewhere * 96 / page * page)) {
                      throw std::runtime_error("the write failed with: " + failure);
                  }
              }),
              "");
}

/// Blocks of the file that the file system has given space, in bytes.
uint64_t allocatedBytes(const std::string& file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) throw std::runtime_error("no file " + file);
    return static_cast<uint64_t>(status.st_blocks) * 512;
}

/// Where burst `k` of `bursts` lies: spread evenly over an image of `bytes`, at a place in its page that moves from
/// burst to burst, so that some of them span two pages.
constexpr size_t kSpreadBurstBytes = 384;
uint64_t spreadBurst(uint64_t bytes, uint64_t bursts, uint64_t k) {
    return k * (bytes / bursts / kSpreadBurstBytes) + k % 13;
}

/// Space allocated to a file of `bytes` for `bursts` spread over it, read or written by an image, or by a plain shared
/// mapping of a file beside it.
struct SpreadSpace {
    uint64_t image;
    uint64_t mapping;
};

SpreadSpace spreadSpace(const std::string& name, uint64_t bytes, uint64_t bursts, bool write) {
    const ScopedVariable keep("VELRAMKEEP", "1");
    SpreadSpace space{};
    {
        std::unique_ptr<MemoryControllerRAM> image;
        standardOutputOf([&] { image = std::make_unique<MemoryControllerRAM>(bytes, kSpreadBurstBytes * 8, name); });
        Data burst(kSpreadBurstBytes * 8);
        for (uint64_t k = 0; k < bursts; ++k) {
            if (write) {
                burst.set_bits(0, 64, k + 1);
                image->write(spreadBurst(bytes, bursts, k), kSpreadBurstBytes * 8, burst);
            } else if (image->read(spreadBurst(bytes, bursts, k), kSpreadBurstBytes * 8) !=
                       Data(kSpreadBurstBytes * 8)) {
                throw std::runtime_error("a burst never written is not zero");
            }
        }
    }
    space.image = allocatedBytes(name);
    std::filesystem::remove(name);

    const std::string plain = name + ".plain";
    {
        const FileDescriptor file(open(plain.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!file.isOpen() || ftruncate(file.get(), static_cast<off_t>(bytes)) != 0)
            throw std::runtime_error("no file");
        void* const map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
        if (map == MAP_FAILED) throw std::runtime_error("no mapping");
        auto* const words = static_cast<volatile uint64_t*>(map);
        uint64_t sum = 0;
        for (uint64_t k = 0; k < bursts; ++k) {
            const uint64_t first = spreadBurst(bytes, bursts, k) * kSpreadBurstBytes / 8;
            for (uint64_t w = first; w < first + kSpreadBurstBytes / 8; ++w) {
                if (write) {
                    words[w] = k + 1;
                } else {
                    sum += words[w];
                }
            }
        }
        munmap(map, bytes);
        if (sum != 0) throw std::runtime_error("a plain mapping read something");
    }
    space.mapping = allocatedBytes(plain);
    std::filesystem::remove(plain);
    return space;
}

/// Nothing, or how the space of the image and that of the mapping differ. The image may take more by what the file
/// system's own records of it take.
std::string unlikeAMapping(const SpreadSpace& space, const char* what) {
    if (space.image <= space.mapping + space.mapping / 64 + (64 << 10) && space.image + (64 << 10) >= space.mapping) {
        return "";
    }
    return std::string(what) + ": the image took " + std::to_string(space.image) + " bytes, the mapping " +
           std::to_string(space.mapping);
}

constexpr uint64_t kLargeImage = uint64_t{48} << 30;
constexpr uint64_t kSpreadBursts = 4096;

/// Whether reads of an image take what a plain mapping's take on the file system of `path`: nothing on the disk file
/// systems known to give a hole no page, a page each in memory. On a file system of any other kind, an image reserves
/// what its reads touch, which may be more than a mapping takes there.
bool readsTakeWhatAMappingTakes(const std::string& path) {
    struct statfs status {};
    if (statfs(path.c_str(), &status) != 0) throw std::runtime_error("no file system at " + path);
    const auto type = static_cast<unsigned long>(status.f_type);
    return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC ||
           type == F2FS_SUPER_MAGIC || type == TMPFS_MAGIC;
}

TEST_F(MemoryControllerRAMTest, TakesForBurstsSpreadOverALargeImageTheSpaceThatAPlainMappingTakes) {
    // On the file system of the test's directory, whichever it is. Reads are fewer: a disk file system may take
    // several milliseconds for each hole that a mapping reads.
    EXPECT_EQ(unlikeAMapping(spreadSpace(name, kLargeImage, kSpreadBursts, true), "written"), "");
    if (readsTakeWhatAMappingTakes(directory.path())) {
        EXPECT_EQ(unlikeAMapping(spreadSpace(name, kLargeImage, kSpreadBursts / 16, false), "read"), "");
    }
}

TEST_F(MemoryControllerRAMOnASmallFileSystemTest, TakesForBurstsSpreadOverALargeImageTheSpaceThatAPlainMappingTakes) {
    // In memory, where a read of a page never written takes a page too.
    EXPECT_EQ(inChildProcess([&] {
                  mountSmallFileSystem(directory.path(), 40 << 20);
                  for (const bool write : {true, false}) {
                      const std::string unlike = unlikeAMapping(spreadSpace(name, kLargeImage, kSpreadBursts, write),
                                                                write ? "written" : "read");
                      if (!unlike.empty()) throw std::runtime_error(unlike);
                  }
              }),
              "");
}

TEST_F(MemoryControllerRAMOnASmallFileSystemTest, ReservesWhatAReadTouchesWhereItCannotTellThatReadsTakeNothing) {
    // A file system of another kind over one in memory, as a container's may be: reads of holes take memory below it.
    const std::string failed = inChildProcess([&] {
        mountSmallFileSystem(directory.path(), kFileSystemBytes);
        for (const char* part : {"lower", "upper", "work", "merged"}) {
            std::filesystem::create_directory(directory / part);
        }
        const std::string layers =
            "lowerdir=" + directory / "lower" + ",upperdir=" + directory / "upper" + ",workdir=" + directory / "work";
        const std::string merged = directory / "merged";
        if (mount("velsim-test", merged.c_str(), "overlay", 0, layers.c_str()) != 0) {
            throw std::runtime_error(std::string("no overlay: ") + std::strerror(errno));
        }
        const std::string file = merged + "/dram";
        std::unique_ptr<MemoryControllerRAM> image;
        standardOutputOf(
            [&] { image = std::make_unique<MemoryControllerRAM>(4 * kFileSystemBytes / 96 * 96, 768, file); });
        if (image->read(0, 768) != Data(768)) throw std::runtime_error("a burst never written is not zero");
        fillFileSystem();
        if (image->read(1, 768) != Data(768)) throw std::runtime_error("a read page was lost");
        const uint64_t unread = 2 * kFileSystemBytes / 96 + 1;
        const uint64_t page = pageBytes();
        const std::string failure = failureOf([&] { image->read(unread, 768); });
        const std::string expected = "No space for the DRAM image in " + file + ": " + std::to_string(page) +
                                     " bytes from byte " + std::to_string(unread * 96 / page * page) +
                                     " could not be reserved (No space left on device).\n";
        if (failure != expected) throw std::runtime_error("the read failed with: " + failure);
    });
    if (failed.starts_with("failed: no overlay") && !std::getenv("CI")) GTEST_SKIP() << failed;
    EXPECT_EQ(failed, "");
}

TEST_F(MemoryControllerRAMOnASmallFileSystemTest, AFailedKeptStartRemovesTheFileItMadeWhateverLengthItGaveIt) {
    // Lengths that the file takes, and that the process cannot map or mark. The last has more marks than the address
    // space can hold.
    const uint64_t tooLarge[] = {uint64_t{192} << 40, uint64_t{3} << 49, (uint64_t{1} << 63) - 8};
    keep.emplace("VELRAMKEEP", "1");
    EXPECT_EQ(
        inChildProcess([&] {
            mountSmallFileSystem(directory.path(), kFileSystemBytes);
            for (const uint64_t size : tooLarge) {
                // Made empty by the configuration, or found missing by the image itself, as when a process that
                // started at the same moment removed the file that it had made, and this one makes it anew.
                for (const bool configured : {true, false}) {
                    if (configured) writeFile(name, "");
                    std::string failure;
                    standardOutputOf(
                        [&] { failure = failureOf([&] { MemoryControllerRAM(size, 64, name, configured); }); });
                    if (failure == "<nothing was thrown>") throw std::runtime_error("it started");
                    if (std::filesystem::exists(name)) {
                        throw std::runtime_error("the file stayed after: " + failure);
                    }
                    if (size == tooLarge[2] &&
                        !failure.starts_with("No memory for the marks of the DRAM image in " + name + ".\n")) {
                        throw std::runtime_error("the marks failed with: " + failure);
                    }
                }
            }
            // One that another image maps stays, with what it holds.
            writeFile(name, "");
            const auto first = make(2 * 96, 768);
            const Data burst = randomWords(768, 1, 9).front();
            first->write(1, 768, burst);
            std::string failure;
            standardOutputOf([&] { failure = failureOf([&] { MemoryControllerRAM(tooLarge[0], 64, name, true); }); });
            if (!failure.starts_with("RAM file " + name + " is in use by another simulation")) {
                throw std::runtime_error("another length was taken: " + failure);
            }
            if (!std::filesystem::exists(name) || first->read(1, 768) != burst) {
                throw std::runtime_error("the mapped file was lost");
            }
        }),
        "");
}

}  // namespace
}  // namespace vadarovozu::test
