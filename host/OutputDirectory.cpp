#include "host/OutputDirectory.h"

#include <boost/filesystem/operations.hpp>

#include "core/Notice.h"

namespace vadarovozu {

void prepareOutputDirectory(const std::string& directory, const char* purpose) {
    if (!boost::filesystem::exists(directory) && !boost::filesystem::create_directories(directory)) {
        printError("Failed to create %1% directory '%2%'\n", purpose, directory);
    }
}

}  // namespace vadarovozu
