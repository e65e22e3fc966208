#pragma once

#include <string>

namespace vadarovozu {

/// Creates the directory and its parents unless it exists. `purpose` names it in a warning; what the file system
/// refuses is thrown.
void prepareOutputDirectory(const std::string& directory, const char* purpose);

}  // namespace vadarovozu
