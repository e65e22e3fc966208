/*
 * Drives a simulation library that is loaded at run time. Each function is looked up by name when
 * it is needed and gets its type from the C header, so the compiler checks the arguments. Most
 * calls go through call(), which adds the handle and turns a failure code into an exception with
 * the library's error text. The register methods convert between integers and the one-byte entries
 * that the library takes.
 */
#include "tools/velsimhost/Simulation.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

/// Looks a function up in the library, with the type that the header gives it.
#define LIBRARY_FUNCTION(name) find<decltype(name)>(#name)

namespace velsimhost {
namespace {

constexpr int kDigestAddress = 0x3C0000;
// Eight words of eight digits make the 64 digits of the digest.
constexpr size_t kDigestWords = 8;
constexpr int kDigitsPerWord = 8;

using RegisterBytes = std::array<mapped_registers_data_s, sizeof(uint64_t)>;

void* load(const std::string& path) {
    // Given a bare file name, the loader would search the system's directories instead.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves the library's function references here, so a missing one fails at loading
    // and not in the middle of a run.
    void* const library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error(std::string("cannot load the library: ") + dlerror());
    return library;
}

std::string describeFailure(const char* function, int code) {
    return std::string(function) + " failed with code " + std::to_string(code);
}

/// The design's parameter that a capability is, or null.
const char* parameterOf(int capability) {
    switch (capability) {
        case VEL_TSI_CAP_CHAIN_LENGTH: return "CHAIN_LENGTH";
        case VEL_TSI_CAP_APP_ID: return "APP_ID";
        case VEL_TSI_CAP_REV_ID: return "REV_ID";
        default: return nullptr;
    }
}

}  // namespace

template <class Signature>
Simulation::Function<Signature> Simulation::find(const char* name) const {
    // A function's address is never null here, so null can only mean that the name is missing.
    void* const address = dlsym(m_library, name);
    if (!address) throw std::runtime_error(std::string("not a simulation library: ") + dlerror());
    return {.name = name, .address = reinterpret_cast<Signature*>(address)};
}

template <class Signature, class... Arguments>
void Simulation::call(Function<Signature> function, Arguments... arguments) {
    const int code = function.address(m_handle, arguments...);
    // The error text is fetched only after a failure, and before the exception leaves.
    if (code != VEL_TSI_OK) throwFailure(function.name, code, drainErrorText());
}

void Simulation::throwFailure(const char* function, int code, const std::string& errorText) {
    throw std::runtime_error(describeFailure(function, code) + (errorText.empty() ? "" : ":\n" + errorText));
}

// The code that this call returns is ignored, so that the failure being reported is not hidden by
// another.
std::string Simulation::drainErrorText() {
    size_t length = 0;
    char* text = nullptr;
    LIBRARY_FUNCTION(vel_tsi_drain_exceptions).address(m_handle, &length, &text);
    // The buffer is ours to free, even if making the string throws.
    const std::unique_ptr<char, decltype(&std::free)> owner(text, &std::free);
    return text ? std::string(text, length) : "";
}

Simulation::Simulation(const std::string& libraryPath) : m_library(load(libraryPath)) {
    const auto initialize = LIBRARY_FUNCTION(vel_tsi_initialize);
    // Looked up before the simulation exists: a library without it is refused while there is
    // nothing to destroy, and the destructor needs no lookup that could throw.
    m_destroy = LIBRARY_FUNCTION(vel_tsi_destroy).address;
    // With the process id in their names, the shared FIFOs of simultaneous runs stay apart. If this fails, the library
    // prints the reason itself.
    const int code = initialize.address(&m_handle, "velsimhost", getpid());
    // A constructor that throws runs no destructor, so m_destroy is not called after a failed
    // start.
    if (code != VEL_TSI_OK) throw std::runtime_error(describeFailure(initialize.name, code));
}

Simulation::~Simulation() {
    m_destroy(m_handle);
}

// Does not use call(), since it has to look into the error text before it chooses a message. The
// text is drained once and handed on to throwFailure().
int Simulation::capability(int code) {
    const auto getCapability = LIBRARY_FUNCTION(vel_tsi_get_capability);
    int value = 0;
    const int result = getCapability.address(m_handle, code, &value);
    if (result == VEL_TSI_OK) return value;

    const std::string errorText = drainErrorText();
    const char* const parameter = parameterOf(code);
    // The library's text for a parameter that the design lacks, among a backtrace that would only puzzle.
    if (parameter && errorText.find("Param '" + std::string(parameter) + "' not found") != std::string::npos) {
        throw std::runtime_error("the design has no parameter \"" + std::string(parameter) +
                                 "\", which velsimhost asks for; a design sets it with setParam");
    }
    throwFailure(getCapability.name, result, errorText);
}

std::string Simulation::digest() {
    std::array<mapped_memories_data_s, kDigestWords> words{};
    call(LIBRARY_FUNCTION(vel_tsi_mec_read_mapped_memories), kDigestAddress, words.data(), words.size());
    std::ostringstream digits;
    digits << std::hex << std::setfill('0');
    // The width holds for one output only, so it is set for each word, while base and fill stay.
    // Without padding, 0x1a would give "1a" instead of "0000001a", and the digest would lose
    // digits.
    for (const mapped_memories_data_s& word : words) digits << std::setw(kDigitsPerWord) << word.data;
    return digits.str();
}

// Puts the value together from its lowest byte up: 0x34, 0x12 gives 0x1234. `bytes` must not
// exceed 8, the room in `entries`.
uint64_t Simulation::readRegister(int address, unsigned bytes) {
    RegisterBytes entries{};
    call(LIBRARY_FUNCTION(vel_tsi_mec_read_mapped_registers), address, entries.data(), bytes);
    uint64_t value = 0;
    // The byte is widened before the shift, since an int could not hold shifts of 32 and more.
    for (unsigned i = 0; i < bytes; ++i) value |= uint64_t{entries.at(i).data} << 8 * i;
    return value;
}

// Collects all the values and hands them over in one call, which is what makes them change
// together. Two values of 6 bytes make 12 entries, the first value's in front, each lowest byte
// first. Bits of a value above `bytes` are dropped.
void Simulation::writeRegisters(int address, unsigned bytes, std::initializer_list<uint64_t> values) {
    std::vector<mapped_registers_data_s> entries;
    for (const uint64_t value : values) {
        for (unsigned i = 0; i < bytes; ++i) {
            entries.push_back(
                {.data = static_cast<uint8_t>(value >> 8 * i), .valid = VEL_MAPPED_REGISTER_VALID, .unused = 0});
        }
    }
    call(LIBRARY_FUNCTION(vel_tsi_mec_write_mapped_registers), address, entries.data(), entries.size());
}

void Simulation::reset() {
    call(LIBRARY_FUNCTION(vel_tsi_reset));
}

}  // namespace velsimhost
