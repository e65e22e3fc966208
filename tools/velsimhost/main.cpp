// A small simulator host: it loads a simulation library, and times a run of its design.

#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>

#include "tools/velsimhost/Options.h"
#include "tools/velsimhost/Simulation.h"
#include "tools/velsimhost/TimedRun.h"

namespace velsimhost {
namespace {

constexpr int kExitUsage = 2;

// The order here is the order of the output.
constexpr struct {
    const char* label;
    int code;
} kCapabilities[] = {
    {"Streams from host:", VEL_TSI_CAP_STREAMS_FROM_HOST},
    {"Streams to host:", VEL_TSI_CAP_STREAMS_TO_HOST},
    {"Chain length:", VEL_TSI_CAP_CHAIN_LENGTH},
    {"Application id:", VEL_TSI_CAP_APP_ID},
    {"Revision:", VEL_TSI_CAP_REV_ID},
};

/// Flushes, since the next line may be long in coming.
template <class Value>
void printField(const char* label, const Value& value) {
    // The longest labels have 18 characters, so 19 leaves a space after them. The width applies to
    // the label alone, not to the value.
    std::cout << std::left << std::setw(19) << label << value << std::endl;
}

// The digest and the capabilities come before the run, so a design that lacks one of the
// parameters fails before any time is spent on simulating.
void run(const Options& options) {
    Simulation simulation(options.library);
    printField("Library:", options.library);
    printField("Digest:", simulation.digest());
    for (const auto& [label, code] : kCapabilities) printField(label, simulation.capability(code));
    printField("Cycle limit:", options.cycles);

    // The count printed from this is at least one above the limit, since runToLimit() waits for
    // limit + 1.
    const Progress result = runToLimit(simulation, options.cycles);
    printField("Cycle count:", result.count);
    // The cast drops the fraction.
    printField("Cycles per second:", static_cast<uint64_t>(result.cyclesPerSecond()));
}

}  // namespace
}  // namespace velsimhost

int main(int argc, char** argv) {
    using namespace velsimhost;
    try {
        const Options options = Options::parse(argc, argv);
        if (options.help) {
            std::cout << Options::helpText();
        } else {
            run(options);
        }
        // Output that could not be written, as on a full disk, must not end with status 0.
        if (!std::cout.flush()) throw std::runtime_error("cannot write to standard output");
        return EXIT_SUCCESS;
    } catch (const UsageError& error) {
        std::cerr << "velsimhost: " << error.what() << "\nTry 'velsimhost --help'.\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "velsimhost: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
