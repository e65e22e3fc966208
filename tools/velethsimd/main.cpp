// A small Ethernet daemon: it links the Ethernet ports of simulations, and a TAP device, like a hub.

#include <cstdlib>
#include <exception>
#include <iostream>

#include "tools/velethsimd/Hub.h"
#include "tools/velethsimd/Options.h"

int main(int argc, char** argv) {
    using namespace velethsimd;
    constexpr int kExitUsage = 2;
    try {
        const Options options = Options::parse(argc, argv);
        if (options.help) {
            std::cout << Options::helpText();
        } else {
            Hub(options).run();
        }
        if (!std::cout.flush()) throw std::runtime_error("cannot write to standard output");
        return EXIT_SUCCESS;
    } catch (const UsageError& error) {
        std::cerr << "velethsimd: " << error.what() << "\nTry 'velethsimd --help'.\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "velethsimd: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
