// Random sequences of C interface calls with arguments that no careful host would pass. Every call returns within the
// deadline with a code that its function may give, and only a failure puts the handle in error, for good.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/Simulation.h"

namespace vadarovozu::test {
namespace {

// Random calls are drawn from one table of named lambdas, which ask a seeded generator for their
// arguments. The parameterised test plays sequences of them on a handle per sequence and remembers
// in `inError` whether that handle has failed, while the null-handle test draws from the same
// table without a handle. A drawn call runs on a helper thread with a deadline, so a hang ends the
// process and prints what was called. The last two tests use fixed cases instead, for the names
// given to initialize and for the shared FIFO functions. The table's entry arrays are static and
// shared, so its calls must run one at a time.
constexpr int kSequences = 24;
constexpr int kCallsPerSequence = 30;
constexpr size_t kEntries = 64;  // The arrays that the batched calls get.

/// Runs `call` on a thread of its own. A call that is still running at the deadline ends the process, since it holds
/// the handle and nothing else may touch that.
int withinDeadline(const std::function<int()>& call, const std::string& what) {
    std::packaged_task<int()> task(call);
    // The future must be taken before the task moves into the thread, since `task` is empty
    // afterwards.
    std::future<int> result = task.get_future();
    std::thread caller(std::move(task));
    if (result.wait_for(kDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return in time\n", what.c_str());
        // _Exit runs no destructors and no exit handlers. Returning instead would destroy a
        // joinable std::thread, which calls std::terminate before a test could report anything.
        std::_Exit(EXIT_FAILURE);
    }
    // The result can be ready a moment before the thread has ended, so only the join makes sure
    // that it is gone.
    caller.join();
    // An exception thrown by `call` was stored in the future and comes out here, on the test's own
    // thread.
    return result.get();
}

/// Draws the arguments. Pointers that it hands out stay valid until the end of the test.
class Hostile {
public:
    // The seed fixes the draws, so a sequence can be repeated with the same build. At 5000
    // characters the long name exceeds Linux's limits for one file name (255 bytes) and for a
    // whole path (4096).
    explicit Hostile(unsigned seed) : m_random(seed), m_longName(5000, 'n') {
        writeFile(m_directory / "file", "not a directory");
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // Lies past the soft limit, where the process gets no new descriptors: a limit of 1024
        // gives 1040. The comparison comes first because an unlimited or huge limit would not fit
        // an int after the addition.
        m_neverOpen = limit.rlim_cur > INT_MAX - 16 ? INT_MAX : static_cast<int>(limit.rlim_cur) + 16;
    }
    Hostile(const Hostile&) = delete;
    Hostile& operator=(const Hostile&) = delete;

    // Uniform over 0 to bound - 1, so `bound` must be at least 1. A test such as below(4) == 0
    // holds one time in four.
    int below(int bound) { return std::uniform_int_distribution(0, bound - 1)(m_random); }

    // The list is built in full before the draw, so an anyInt() among the choices advances the
    // generator even when another choice is taken. An empty list would leave below() without a
    // valid range.
    template <class T>
    T oneOf(std::initializer_list<T> choices) {
        return choices.begin()[below(static_cast<int>(choices.size()))];
    }

    // The generator yields 32 random bits and the cast keeps them all, so negative values are as
    // likely as the others.
    int anyInt() { return static_cast<int>(m_random()); }
    // Mixes edges with one arbitrary value. The choices next to INT_MAX matter for range checks:
    // INT_MAX - 3 plus 4 no longer fits an int, so a check that adds before it compares would go
    // wrong.
    int address() {
        return oneOf({INT_MIN, -1, 0, 1, 6, 63, 64, 65, 0x20000, 0x40000, INT_MAX - 3, INT_MAX, anyInt()});
    }
    // Values within the low four bits, such as 0xF, stand beside ones with bits above them, such
    // as 0x10 and -1.
    int mask() { return oneOf({0, 1, 0xF, 0x10, 0xF0, -1, INT_MIN, anyInt()}); }
    int capability() { return oneOf({INT_MIN, -1, 0, 1, 2, 3, 4, 5, 1000, INT_MAX, anyInt()}); }
    int descriptor() {
        // Open for the rest of the process, as handles that are left in error keep it.
        static const int notSocket = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // The first four choices name no open descriptor. The last one is open for writing but is
        // no socket.
        return oneOf({INT_MIN, -100, -1, m_neverOpen, notSocket});
    }

    /// A count that fits the entries, or none, or any with no entries at all.
    unsigned long count(bool withEntries) {
        // The arrays hold 64 elements, so no count drawn here reaches past their end.
        if (withEntries) return oneOf<unsigned long>({0, 1, 7, 8, 9, kEntries});
        // No array backs these counts, so they may be absurd. ULONG_MAX times an element size
        // above one byte wraps around, which a size check has to survive.
        return oneOf<unsigned long>({0, 1, kEntries, 1UL << 40, ULONG_MAX});
    }

    // Most choices cannot become a directory: one lies below a device, one is a regular file, and
    // one has a 300-character component. "made/deeper" needs two levels created. One draw in six
    // is null.
    const char* directory() {
        m_path = oneOf<std::string>({"", "/proc/none", "/dev/null/below", m_directory / "file",
                                     m_directory / std::string(300, 'd'), m_longName, m_directory / "made/deeper"});
        return below(6) == 0 ? nullptr : m_path.c_str();
    }
    // Offers the temporary directory itself where a file is wanted. "debug" and "backup" can be
    // created, and the calls that take a file draw from the same list, so two of them may be given
    // one path.
    const char* file() {
        m_path = oneOf<std::string>({"", "/proc/none", "/dev/null/below", m_directory.path(), m_longName,
                                     m_directory / "debug", m_directory / "backup"});
        return below(6) == 0 ? nullptr : m_path.c_str();
    }
    const char* text() {
        m_text = oneOf<std::string>({"", "missing", "x", m_longName, std::to_string(anyInt()), "\t;\"'\n"});
        return below(5) == 0 ? nullptr : m_text.c_str();
    }

private:
    // All random draws advance this one generator, so adding or reordering a draw changes
    // everything that follows it under the same seed.
    std::mt19937 m_random;
    const TempDirectory m_directory;
    const std::string m_longName;
    std::string m_path;
    std::string m_text;
    int m_neverOpen = INT_MAX;
};

/// What a call may answer besides VEL_TSI_OK, VEL_TSI_BAD_ARGUMENT and VEL_TSI_FAILED.
enum class Answers {
    // Nothing beyond the three common codes.
    usual,
    // VEL_TSI_UNKNOWN_CAPABILITY is accepted too, but only while the handle is not in error.
    unknownCapability,
    /// With arguments that the handle cannot serve, such as a directory that cannot be made, the handle fails.
    failureForGood,
};

// One row of the table. `make` draws fresh arguments each time it runs and passes the handle on as
// it is, even null. The sequence test also recognises drain_exceptions by `name`, so renaming that
// row changes what is checked.
struct Call {
    const char* name;
    std::function<int(const DesignLibrary&, vel_tsi_handle*, Hostile&)> make;
    Answers answers = Answers::usual;
};

// Given to the interrupt wait as its callback. It answers 1 whatever the context, which asks the
// wait to end instead of running into the deadline.
int stopAtOnce(const void*) {
    return 1;
}

const std::vector<Call>& calls() {
    // Static, so the arrays outlive the calls, and what one call leaves in them is still there for
    // the next. The tests check return codes, not these contents.
    static mapped_registers_data_s registers[kEntries];
    static mapped_memories_data_s memories[kEntries];
    static const std::vector<Call> table = {
        {"reset", [](auto& l, auto* h, Hostile&) { return l.vel_tsi_reset(h); }},
        {"get_capability",
         [](auto& l, auto* h, Hostile& a) {
             int value = 0;
             return l.vel_tsi_get_capability(h, a.capability(), a.below(4) == 0 ? nullptr : &value);
         },
         Answers::unknownCapability},
        {"drain_exceptions",
         [](auto& l, auto* h, Hostile& a) {
             size_t length = 0;
             char* text = nullptr;
             const int code =
                 l.vel_tsi_drain_exceptions(h, a.below(2) ? &length : nullptr, a.below(2) ? &text : nullptr);
             // The text belongs to the caller. It is still null if its address was not passed or
             // nothing was stored, and free does nothing with null.
             std::free(text);
             return code;
         }},
        {"set_mapped_element",
         [](auto& l, auto* h, Hostile& a) {
             return l.vel_tsi_set_mapped_element(h, a.address(), a.anyInt(), a.mask());
         }},
        {"get_mapped_element",
         [](auto& l, auto* h, Hostile& a) {
             int value = 0;
             return l.vel_tsi_get_mapped_element(h, a.address(), a.below(4) == 0 ? nullptr : &value);
         }},
        {"write_mapped_registers",
         [](auto& l, auto* h, Hostile& a) {
             // Drawn once and used for both pointer and count, because they must agree: a real
             // array gets at most 64, and a null one may come with any count.
             const bool entries = a.below(3) != 0;
             for (auto& entry : registers)
                 entry = {static_cast<uint8_t>(a.anyInt()), static_cast<uint8_t>(a.anyInt()), 0};
             return l.vel_tsi_mec_write_mapped_registers(h, a.address(), entries ? registers : nullptr,
                                                         a.count(entries));
         }},
        {"read_mapped_registers",
         [](auto& l, auto* h, Hostile& a) {
             const bool entries = a.below(3) != 0;
             return l.vel_tsi_mec_read_mapped_registers(h, a.address(), entries ? registers : nullptr,
                                                        a.count(entries));
         }},
        {"write_mapped_memories",
         [](auto& l, auto* h, Hostile& a) {
             const bool entries = a.below(3) != 0;
             // The low half is made unsigned so that it is not sign-extended over the high half.
             // With 1 and -1 the entry is 0x1FFFFFFFF; without the cast all 64 bits would be set.
             for (auto& entry : memories) entry = {static_cast<uint64_t>(a.anyInt()) << 32 | unsigned(a.anyInt())};
             return l.vel_tsi_mec_write_mapped_memories(h, a.address(), entries ? memories : nullptr, a.count(entries));
         }},
        {"read_mapped_memories",
         [](auto& l, auto* h, Hostile& a) {
             const bool entries = a.below(3) != 0;
             return l.vel_tsi_mec_read_mapped_memories(h, a.address(), entries ? memories : nullptr, a.count(entries));
         }},
        {"stream_abort", [](auto& l, auto* h, Hostile&) { return l.vel_tsi_stream_abort(h); }},
        {"wait_stream_irq_cb",
         [](auto& l, auto* h, Hostile& a) { return l.vel_tsi_wait_stream_irq_cb(h, a.anyInt(), nullptr, stopAtOnce); }},
        {"enable_watchnodes",
         [](auto& l, auto* h, Hostile& a) { return l.vel_tsi_enable_watchnodes(h, a.directory()); },
         Answers::failureForGood},
        {"disable_watchnodes", [](auto& l, auto* h, Hostile&) { return l.vel_tsi_disable_watchnodes(h); }},
        {"flush_watchnodes", [](auto& l, auto* h, Hostile&) { return l.vel_tsi_flush_watchnodes(h); }},
        {"restrict_watchnodes",
         [](auto& l, auto* h, Hostile& a) {
             return l.vel_tsi_restrict_watchnodes(h, a.text(), a.oneOf({INT_MIN, -1, 0, 5, INT_MAX}), a.anyInt());
         },
         Answers::failureForGood},
        {"enable_fprintf", [](auto& l, auto* h, Hostile& a) { return l.vel_tsi_enable_fprintf(h, a.directory()); },
         Answers::failureForGood},
        {"redirect_debug_output",
         [](auto& l, auto* h, Hostile& a) { return l.vel_tsi_redirect_debug_output(h, a.file()); },
         Answers::failureForGood},
        {"redirect_debug_output_to_fd",
         [](auto& l, auto* h, Hostile& a) { return l.vel_tsi_redirect_debug_output_to_fd(h, a.descriptor()); }},
        {"enable_debug_backup", [](auto& l, auto* h, Hostile& a) { return l.vel_tsi_enable_debug_backup(h, a.file()); },
         Answers::failureForGood},
        {"set_sim_parameter",
         [](auto& l, auto* h, Hostile& a) { return l.vel_tsi_set_sim_parameter(h, a.text(), a.text()); }},
        {"get_sim_parameter",
         [](auto& l, auto* h, Hostile& a) {
             char buffer[16];
             const bool given = a.below(4) != 0;
             // With a buffer, the size never claims more than the 16 bytes that exist. Without one
             // it is 0 or 9, so a null pointer also comes with a nonzero size.
             return l.vel_tsi_get_sim_parameter(
                 h, a.text(), given ? buffer : nullptr,
                 given ? a.oneOf<size_t>({0, 1, sizeof buffer}) : a.oneOf<size_t>({0, 9}));
         },
         Answers::failureForGood},
    };
    return table;
}

/// The handle's error text, without any other call that could disturb it.
std::string errorText(const DesignLibrary& library, vel_tsi_handle* handle) {
    size_t length = 0;
    char* text = nullptr;
    // Must succeed on a handle in error too. The sequence test asks after every step and expects
    // the text of a failed handle each time, so reading it must not clear it.
    EXPECT_EQ(library.vel_tsi_drain_exceptions(handle, &length, &text), VEL_TSI_OK);
    std::string copy = text ? std::string(text, length) : "";
    std::free(text);
    return copy;
}

class HostileCallsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileCallsTest, NeverCrashOrHangAndOnlyAFailureIsForGood) {
    setenv("VELRAMSIZE", "3072", 1);
    const DesignLibrary library(GetParam());
    const std::set<int> codes = {VEL_TSI_OK, VEL_TSI_BAD_ARGUMENT, VEL_TSI_FAILED};
    int survived = 0;
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        // Every other sequence keeps to the calls that fail only for a null pointer, so that its handle lives on.
        const bool gentle = sequence % 2 == 1;
        // Seeds run from 1000 to 1023. The trace names the seed in a failure message, which is
        // enough to find the sequence again.
        const unsigned seed = 1000 + sequence;
        SCOPED_TRACE("seed " + std::to_string(seed));
        Hostile hostile(seed);
        const std::string name = uniqueSimulationName();
        vel_tsi_handle* handle = nullptr;
        ASSERT_EQ(library.vel_tsi_initialize(&handle, name.c_str(), sequence), VEL_TSI_OK);

        bool inError = false;
        std::string history;
        for (int i = 0; i < kCallsPerSequence; ++i) {
            const Call* call = nullptr;
            // Gentle sequences draw again until the row is not marked failureForGood. This ends
            // because the table has many such rows.
            do {
                call = &calls()[hostile.below(static_cast<int>(calls().size()))];
            } while (gentle && call->answers == Answers::failureForGood);
            // Added before the call is made, so that the message about a hang ends with the call
            // that hung.
            history += std::string(" ") + call->name;
            const int code = withinDeadline([&] { return call->make(library, handle, hostile); }, history);
            const bool isDrain = call->name == std::string("drain_exceptions");
            // After a failure even bad arguments must be answered with VEL_TSI_FAILED. Draining is
            // exempt because it still serves a failed handle, and may still refuse a null pointer.
            if (inError && !isDrain) {
                ASSERT_EQ(code, VEL_TSI_FAILED) << history;
            } else if (!(call->answers == Answers::unknownCapability && code == VEL_TSI_UNKNOWN_CAPABILITY)) {
                ASSERT_THAT(codes, testing::Contains(code)) << history;
            }
            // Goes from false to true at most once. VEL_TSI_BAD_ARGUMENT does not set it, so a
            // refused call must leave the handle usable.
            inError = inError || code == VEL_TSI_FAILED;
            // Checks both directions: no text before the first failure, and text after every call
            // from then on.
            ASSERT_EQ(errorText(library, handle).empty(), !inError) << history;
        }
        survived += !inError;
        EXPECT_EQ(withinDeadline([&] { return library.vel_tsi_destroy(handle); }, history + " destroy"),
                  inError ? VEL_TSI_FAILED : VEL_TSI_OK)
            << history;
    }
    // If no handle reached its end without an error, the run would have shown little beyond the
    // answers of failed handles.
    EXPECT_GT(survived, 0);
}

// GoogleTest allows only letters, digits and underscores in this suffix, so a new design's name
// must keep to them.
std::string designName(const testing::TestParamInfo<const char*>& design) {
    return design.param;
}

INSTANTIATE_TEST_SUITE_P(Designs, HostileCallsTest, testing::Values("velsim", "loopback_design", "memory_design"),
                         designName);

TEST(HostileCallsTest, ANullHandleIsNamedWhateverElseIsWrong) {
    const DesignLibrary library("velsim");
    Hostile hostile(7);
    // With 21 rows, 200 draws give each row between nine and ten turns on average.
    for (int i = 0; i < 200; ++i) {
        const Call& call = calls()[hostile.below(static_cast<int>(calls().size()))];
        EXPECT_EQ(withinDeadline([&] { return call.make(library, nullptr, hostile); }, call.name), VEL_TSI_NULL_HANDLE)
            << call.name;
    }
    // These two are not in the table, whose rows work on a handle that already exists. For
    // initialize the null pointer is the place for the result.
    EXPECT_EQ(library.vel_tsi_destroy(nullptr), VEL_TSI_NULL_HANDLE);
    EXPECT_EQ(library.vel_tsi_initialize(nullptr, "name", 0), VEL_TSI_NULL_HANDLE);
}

TEST(HostileCallsTest, NamesThatCannotNameAFifoAreRefusedAndTheRestWork) {
    const DesignLibrary library("loopback_design");
    const std::string ours = uniqueSimulationName();
    const struct {
        const char* name;
        int id;
        int expected;
    } cases[] = {
        {nullptr, 0, VEL_TSI_INITIALIZE_FAILED},
        {"a/b", 0, VEL_TSI_INITIALIZE_FAILED},
        {"long", INT_MIN, VEL_TSI_OK},
        {"x", -1, VEL_TSI_OK},
    };
    for (const auto& c : cases) {
        // The unique prefix keeps the names apart from those of other tests, and the case adds
        // only the part under test, such as the slash in "a/b".
        const std::string name = c.name ? ours + c.name : "";
        static int stale;
        vel_tsi_handle* handle = reinterpret_cast<vel_tsi_handle*>(&stale);  // Must come back null on failure.
        EXPECT_EQ(library.vel_tsi_initialize(&handle, c.name ? name.c_str() : nullptr, c.id), c.expected)
            << name << c.id;
        if (c.expected != VEL_TSI_OK) {
            EXPECT_EQ(handle, nullptr);
        } else {
            EXPECT_EQ(library.vel_tsi_destroy(handle), VEL_TSI_OK);
        }
    }
    vel_tsi_handle* handle = nullptr;
    // The 300 added characters alone exceed the 255 bytes that Linux allows for a file name.
    EXPECT_EQ(library.vel_tsi_initialize(&handle, (ours + std::string(300, 'n')).c_str(), 0),
              VEL_TSI_INITIALIZE_FAILED);
    EXPECT_EQ(handle, nullptr);
}

TEST(HostileCallsTest, FifoCallsRefuseNullsMissingNamesAndObjectsThatAreNoFifo) {
    const Simulation simulation("loopback_design");
    const DesignLibrary& library = simulation.library;
    const HostStream stream = simulation.fromHost(0);
    // A region in real use, so the cases that pass it can be refused only for their null argument.
    shared_fifo_region_s* const real = stream.region();
    const std::string ours = "/" + uniqueSimulationName();
    const std::string tiny = ours + "tiny";
    // O_EXCL makes sure that the object is new. At 100 bytes it exists but cannot hold a FIFO,
    // which separates EBADMSG from ENOENT.
    const int object = shm_open(tiny.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(object, 0);
    EXPECT_EQ(ftruncate(object, 100), 0);
    close(object);

    shared_fifo_region_s* region = nullptr;
    unsigned long count = 0;
    char byte = 0;
    // The calls run here, in the order written, while the array is being filled. The tiny object
    // must therefore exist until after this statement, and the loop below only compares stored
    // codes.
    const struct {
        const char* call;
        int code;
        int expected;
    } cases[] = {
        {"open null name", library.vel_shared_fifo_open(nullptr, &region), EINVAL},
        {"open null result", library.vel_shared_fifo_open(tiny.c_str(), nullptr), EINVAL},
        {"open missing", library.vel_shared_fifo_open((ours + "missing").c_str(), &region), ENOENT},
        {"open too small", library.vel_shared_fifo_open(tiny.c_str(), &region), EBADMSG},
        {"close null", library.vel_shared_fifo_close(nullptr), EINVAL},
        {"write null region", library.vel_shared_fifo_write(nullptr, &byte, 1), EINVAL},
        {"write null data", library.vel_shared_fifo_write(real, nullptr, 1), EINVAL},
        {"read null region", library.vel_shared_fifo_read(nullptr, &byte, 1), EINVAL},
        {"read null data", library.vel_shared_fifo_read(real, nullptr, 1), EINVAL},
        {"data null region", library.vel_shared_fifo_get_data_available(nullptr, &count), EINVAL},
        {"data null count", library.vel_shared_fifo_get_data_available(real, nullptr), EINVAL},
        {"space null region", library.vel_shared_fifo_get_space_available(nullptr, &count), EINVAL},
        {"space null count", library.vel_shared_fifo_get_space_available(real, nullptr), EINVAL},
        {"abort null", library.vel_shared_fifo_abort(nullptr), EINVAL},
        {"reset null", library.vel_shared_fifo_reset(nullptr), EINVAL},
    };
    shm_unlink(tiny.c_str());
    for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.call;
    // The failed opens shared this variable, so none of them may have stored a region.
    EXPECT_EQ(region, nullptr);

    // The real FIFO still carries words, and the simulation never noticed.
    simulation.fromHost(0).writeWords({5, 6});
    EXPECT_EQ(simulation.toHost(0).readWords(2), (std::vector<uint64_t>{5, 6}));
    EXPECT_EQ(simulation.error(), "");
}

}  // namespace
}  // namespace vadarovozu::test
