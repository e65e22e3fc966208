// Prints every figure whose title contains the argument, and fails if one misses its target.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/Figure.h"
#include "core/FileDescriptor.h"
#include "core/Notice.h"

using namespace vadarovozu;
using namespace vadarovozu::bench;

namespace {

/// Sends the notices of the simulations nowhere, and returns the real standard output for the table.
FileDescriptor takeStandardOutput() {
    FileDescriptor output(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    dup2(FileDescriptor(open("/dev/null", O_WRONLY)).get(), STDOUT_FILENO);
    return output;
}

constexpr int kExitMissed = 1;
constexpr int kExitUsage = 2;

int printTable(const std::string& pattern) {
    std::vector<const Figure*> chosen;
    for (const Figure* figure : Figure::all()) {
        if (figure->title().find(pattern) != std::string::npos) chosen.push_back(figure);
    }
    // An empty table would look like a run in which every figure met its target.
    if (chosen.empty()) {
        printError("velsim_bench: no figure's title contains '%1%'\n", pattern);
        return kExitUsage;
    }
    const FileDescriptor table = takeStandardOutput();
    dprintf(table.get(), "%s", Figure::heading().c_str());
    bool allMet = true;
    for (const Figure* figure : chosen) {
        const Figure::Result result = figure->measure();
        dprintf(table.get(), "%s", result.row.c_str());
        allMet &= result.metTarget;
    }
    return allMet ? 0 : kExitMissed;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == Workload::kRunOption) {
        Workload::runByName(arguments[1], std::stol(arguments[2]));
        return 0;
    }
    if (arguments.size() > 1) {
        printError("velsim_bench: takes one pattern at most, not '%1%' after it\n", arguments[1]);
        return kExitUsage;
    }
    return printTable(arguments.empty() ? "" : arguments[0]);
} catch (const std::exception& failure) {
    printError("velsim_bench: %1%\n", failure.what());
    return 1;
}
