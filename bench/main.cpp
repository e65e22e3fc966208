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

bool printTable(const std::string& pattern) {
    const FileDescriptor table = takeStandardOutput();
    dprintf(table.get(), "%s", Figure::heading().c_str());
    bool allMet = true;
    for (const Figure* figure : Figure::all()) {
        if (figure->title().find(pattern) == std::string::npos) continue;
        const Figure::Result result = figure->measure();
        dprintf(table.get(), "%s", result.row.c_str());
        allMet &= result.metTarget;
    }
    return allMet;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == Workload::kRunOption) {
        Workload::runByName(arguments[1], std::stol(arguments[2]));
        return 0;
    }
    return printTable(arguments.empty() ? "" : arguments[0]) ? 0 : 1;
} catch (const std::exception& failure) {
    printError("velsim_bench: %1%\n", failure.what());
    return 1;
}
