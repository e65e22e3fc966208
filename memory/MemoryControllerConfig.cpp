#include "memory/MemoryControllerConfig.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "core/FileDescriptor.h"
#include "core/Notice.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

constexpr const char* kSizeVariable = "VELRAMSIZE";
constexpr const char* kFileVariable = "VELRAMFILE";
constexpr const char* kTempFilePattern = "/tmp/vel-sim-memory.mmap.XXXXXX";

constexpr uint64_t kCompatBusWidth = 384;
constexpr uint32_t kMaxSizeWidth = 8;
constexpr uint32_t kAddressWidth = 27;
constexpr uint32_t kIncrementWidth = 8;
constexpr uint64_t kFactoryDataFifoDepth = 512;
constexpr uint64_t kVel2CommandFifoDepth = 32;

struct Board {
    uint32_t busWidth;
    uint32_t maxBurstWords;
    uint64_t defaultRamSize;
};

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr Board kBoards[] = {
    {.busWidth = 384, .maxBurstWords = 2, .defaultRamSize = 12 * kGiB},
    {.busWidth = 1536, .maxBurstWords = 2, .defaultRamSize = 24 * kGiB},
    {.busWidth = 3072, .maxBurstWords = 2, .defaultRamSize = 48 * kGiB},
};

bool isKnownBoard(EnumBoardType board) {
    return board >= btVel2 && board <= btVel4;
}

const Board& boardOf(EnumBoardType board) {
    if (!isKnownBoard(board)) VELSIM_THROW("Unknown board type \n");
    return kBoards[board];
}

uint64_t burstBitsOf(int32_t burstSize) {
    switch (burstSize) {
        case 0: return 768;
        case 1: return 1536;
        case 2: return 3072;
        default: VELSIM_THROW("Unknown burst size\n");
    }
}

/// The one configuration of the process, made by the first factory call that succeeds. Simulations are built on the
/// host's threads, several at a time.
constinit std::mutex g_defaultMutex;
constinit MemoryControllerConfigPtr g_default;  // Guarded by `g_defaultMutex`.

MemoryControllerConfigPtr defaultConfiguration(const MemoryControllerConfigParams& request) {
    const std::scoped_lock lock(g_defaultMutex);
    if (!g_default) {
        g_default = std::make_shared<const MemoryControllerConfig>(request);
    } else if (!g_default->equals(request)) {
        VELSIM_THROW("Default Memory Configuration does not match.");
    }
    return g_default;
}

EnumMemCheckLevel intToMCL(uint32_t level) {
    switch (level) {
        case 0: return mclNone;
        case 1: return mclParity;
        case 2: return mclECC;
        default: VELSIM_THROW("Unknown Parity/ECC level configuration.");
    }
}

/// The burst code of the factories' `burst`, which counts words of the second generation's bus.
int32_t burstCodeOf(int burst, const char* refusal) {
    if (burst == 4) return 1;
    if (burst == 8) return 2;
    VELSIM_THROW(refusal);
}

MemoryControllerConfigParams factoryRequest(EnumBoardType board, int32_t burstSize, uint32_t chunkWidth,
                                            uint32_t eccLevel, bool compat, bool wide, uint64_t cmdFifoDepth) {
    return {.boardType = board,
            .burstSize = burstSize,
            .ramSize = 0,
            .ramFile = {},
            .mode = 0,
            .chunkWidth = chunkWidth,
            .checkBits = intToMCL(eccLevel),
            .vel2CompatMode = compat,
            .wideBus = wide,
            .cmdFifoDepth = cmdFifoDepth,
            .dataFifoDepth = kFactoryDataFifoDepth};
}

uint64_t ramSizeFromEnvironment(uint64_t boardDefault) {
    const char* const text = std::getenv(kSizeVariable);
    if (!text) {
        printNotice("No value in %1%. Using default.\n", kSizeVariable);
        return boardDefault;
    }
    const long size = std::strtol(text, nullptr, 10);
    if (size >= 1) return static_cast<uint64_t>(size);
    printNotice("Invalid value in %1%(%2%). Using default.\n", kSizeVariable, text);
    return boardDefault;
}

/// Makes the missing file that the user named, at the end of a link if the name is one, and says whether it did.
/// A file that another process made meanwhile is taken as it stands: that process may be using it already.
bool createNamedFile(const std::string& name) {
    printNotice("Creating %1%\n", name);
    FileDescriptor file(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.isOpen()) return true;
    // The name has appeared since, or is a link, which the exclusive creation does not follow.
    if (errno == EEXIST) file = FileDescriptor(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file.isOpen()) VELSIM_THROW("Cannot create file: %1%\n", name);
    return false;
}

struct RamFile {
    std::string name;
    bool isNew;  ///< Made empty here.
};

RamFile chooseRamFile(const std::string& requested) {
    RamFile file{requested, false};
    std::string& name = file.name;
    if (name.empty()) {
        const char* const text = std::getenv(kFileVariable);
        if (text) name = text;
    }
    if (name.empty()) {
        name = MemoryControllerConfig::createTempFile();
        file.isNew = true;
        printNotice("%1% not set. Using: %2%\n", kFileVariable, name);
    } else {
        struct stat status {};
        if (::stat(name.c_str(), &status) == 0) {
            if (!S_ISREG(status.st_mode)) {
                const std::string replacement = MemoryControllerConfig::createTempFile();
                printNotice("Not a file: %1%. Using default: %2%\n", name, replacement);
                name = replacement;
                file.isNew = true;
            }
        } else if (errno == ENOENT) {
            file.isNew = createNamedFile(name);
        } else {
            const std::string replacement = MemoryControllerConfig::createTempFile();
            printNotice("Failed to access %1%. Using default: %2%\n", name, replacement);
            name = replacement;
            file.isNew = true;
        }
    }
    printNotice("Simulation DRAM file: %1%\n", name);
    return file;
}

/// As many bits of a command's burst count as a data FIFO of this depth can always take in, at two words a burst.
uint32_t burstCountWidthFor(uint64_t dataFifoDepth) {
    const uint32_t width =
        MemoryControllerConfig::getNumberOfBitsToEncodeValue(static_cast<uint32_t>(dataFifoDepth)) - 1;
    return width <= kMaxSizeWidth ? width : kMaxSizeWidth;
}

}  // namespace

MemoryControllerConfigPtr MemoryControllerConfig::getVel2Config(int, uint32_t chunkWidth, uint32_t eccLevel,
                                                                uint32_t compat) {
    return defaultConfiguration(
        factoryRequest(btVel2, 0, chunkWidth, eccLevel, compat != 0, true, kVel2CommandFifoDepth));
}

MemoryControllerConfigPtr MemoryControllerConfig::getVel3Config(int burst, uint32_t chunkWidth, uint32_t eccLevel,
                                                                uint32_t compat, uint32_t cmdFifoDepth) {
    const int32_t code = burstCodeOf(burst, "Invalid burst size for VEL3 board.");
    return defaultConfiguration(factoryRequest(btVel3, code, chunkWidth, eccLevel, compat == 1, false, cmdFifoDepth));
}

MemoryControllerConfigPtr MemoryControllerConfig::getVel4Config(int burst, uint32_t chunkWidth, uint32_t eccLevel,
                                                                uint32_t compat, uint32_t wide, uint32_t cmdFifoDepth) {
    constexpr const char* kRefusal = "Invalid burst size for VEL4 board.";
    const int32_t code = burstCodeOf(burst, kRefusal);
    // Half a bus word is no burst.
    if (code == 1 && wide == 1) VELSIM_THROW(kRefusal);
    return defaultConfiguration(
        factoryRequest(btVel4, code, chunkWidth, eccLevel, compat == 1, wide == 1, cmdFifoDepth));
}

uint32_t MemoryControllerConfig::getMaxMemoryBurstWordSize(EnumBoardType board) {
    return boardOf(board).maxBurstWords;
}

uint32_t MemoryControllerConfig::getMaxMemoryBusBitWidth(EnumBoardType board) {
    return boardOf(board).busWidth;
}

uint32_t MemoryControllerConfig::getNumberOfBitsToEncodeValue(uint32_t value) {
    return value == 0 ? 0 : static_cast<uint32_t>(std::bit_width(value)) - 1;
}

std::string MemoryControllerConfig::createTempFile() {
    std::vector<char> name(kTempFilePattern, kTempFilePattern + std::char_traits<char>::length(kTempFilePattern) + 1);
    const FileDescriptor file(::mkstemp(name.data()));
    if (!file.isOpen()) VELSIM_THROW("Cannot create file in /tmp (mkstemp failed).");
    return name.data();
}

MemoryControllerConfig::MemoryControllerConfig(const MemoryControllerConfigParams& request)
    : m_boardType(request.boardType),
      m_dataFifoDepth(request.dataFifoDepth),
      m_cmdFifoDepth(request.cmdFifoDepth),
      m_ramFile(request.ramFile),
      m_ramSize(request.ramSize),
      m_chunkWidth(request.chunkWidth),
      m_checkBits(request.checkBits),
      m_vel2CompatMode(request.vel2CompatMode),
      m_wideBus(request.wideBus) {
    if (!isKnownBoard(m_boardType)) VELSIM_THROW("Unknown board type \n");
    if (m_boardType == btVel2 && request.burstSize != 0) VELSIM_THROW("Invalid burst size for Vel2 \n");
    if (m_boardType == btVel3 && request.burstSize == 0) VELSIM_THROW("Invalid burst size for Vel3 \n");
    // The wide bus moves 3072 bits at a time, more than a burst of code 1 holds.
    if (m_boardType == btVel4 && (request.burstSize == 0 || (request.burstSize == 1 && m_wideBus))) {
        VELSIM_THROW("Invalid burst size for Lurin/Ruva \n");
    }
    if (request.mode == 1) VELSIM_THROW("Not implemented.\n");

    const Board& board = boardOf(m_boardType);
    m_busWidth = m_boardType == btVel4 && !m_wideBus ? kBoards[btVel3].busWidth : board.busWidth;
    m_burstWordSize = burstBitsOf(request.burstSize) / m_busWidth;

    if (m_ramSize == 0) m_ramSize = ramSizeFromEnvironment(board.defaultRamSize);
    printNotice("Simulation DRAM size: %1% bytes\n", m_ramSize);

    if (m_vel2CompatMode) {
        const uint64_t nativeBusWidth = m_busWidth;
        m_busWidth = kCompatBusWidth;
        printNotice("Activating Vel2CompatMode with a burst size of %1% * %2% bits.\n", m_burstWordSize, m_busWidth);
        m_ramSize /= nativeBusWidth / kCompatBusWidth;
        printNotice("New DRAM size due to Vel2CompatMode %1% bytes.\n", m_ramSize);
    }

    RamFile file = chooseRamFile(m_ramFile);
    m_ramFile = std::move(file.name);
    m_newRamFile = file.isNew;
    m_command = std::make_shared<const MemoryControllerCommand>(burstCountWidthFor(m_dataFifoDepth), kAddressWidth,
                                                                kIncrementWidth);
}

bool MemoryControllerConfig::equals(const MemoryControllerConfigParams& request) const {
    // Asked first, so that an unknown code is refused whatever else differs.
    uint64_t burstWords = 0;
    switch (request.burstSize) {
        case 0: burstWords = 2; break;
        case 1: burstWords = 1; break;
        case 2: burstWords = request.wideBus ? 1 : 2; break;
        default: VELSIM_THROW("Unknown burst size\n");
    }
    return request.boardType == m_boardType && (request.ramSize == 0 || request.ramSize == m_ramSize) &&
           (request.ramFile.empty() || request.ramFile == m_ramFile) && request.chunkWidth == m_chunkWidth &&
           request.checkBits == m_checkBits && request.vel2CompatMode == m_vel2CompatMode &&
           request.wideBus == m_wideBus && request.cmdFifoDepth == m_cmdFifoDepth &&
           request.dataFifoDepth == m_dataFifoDepth && burstWords == m_burstWordSize;
}

}  // namespace vadarovozu
