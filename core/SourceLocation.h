#pragma once

namespace vadarovozu {

/// A place in our source. `std::source_location` would do, but Clang 14 lacks it.
struct SourceLocation {
    const char* function;  ///< The full signature.
    const char* file;      ///< Without its directory.
    int line;
};

}  // namespace vadarovozu

#define VELSIM_HERE (::vadarovozu::SourceLocation{__PRETTY_FUNCTION__, __FILE_NAME__, __LINE__})
