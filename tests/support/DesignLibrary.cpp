/*
 * Loads a design's library with dlopen and looks up its functions by name; a null from either call
 * becomes an exception with the loader's message.
 */
#include "tests/support/DesignLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace vadarovozu::test {
namespace {

void* found(void* result) {
    if (!result) throw std::runtime_error(dlerror());
    return result;
}

}  // namespace

// RTLD_NOW makes an unresolved function fail here rather than at its first call.
DesignLibrary::DesignLibrary(const std::string& target)
    : m_library(found(dlopen((VELSIM_LIBRARY_DIRECTORY "/lib" + target + ".so").c_str(), RTLD_NOW | RTLD_LOCAL))) {}

void* DesignLibrary::symbol(const char* name) const {
    return found(dlsym(m_library, name));
}

}  // namespace vadarovozu::test
