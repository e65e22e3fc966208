#include "host/OwnLibrary.h"

#include <dlfcn.h>

namespace vadarovozu {
namespace {

/// Any function of the library tells the loader which library that is.
void* addressInThisLibrary() {
    return reinterpret_cast<void*>(&addressInThisLibrary);
}

/// A new reference to this library, or null in a program that was linked with the runtime.
void* openThisLibrary() {
    Dl_info found{};
    if (dladdr(addressInThisLibrary(), &found) == 0 || !found.dli_fname || found.dli_fname[0] == '\0') return nullptr;
    // Only a library that is loaded already is opened again. The program itself has no name here.
    return dlopen(found.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

// Taken on the calling thread, before anything of the library runs on a thread of its own: a host that closes the
// library at once must not unload it under a thread that is starting.
OwnLibrary::OwnLibrary() : m_library(openThisLibrary()) {}

void OwnLibrary::keepLoadedForGood() {
    // Never closed: nothing tells when the thread that needs it is done.
    static_cast<void>(openThisLibrary());
}

OwnLibrary::~OwnLibrary() {
    if (m_library) dlclose(m_library);
}

}  // namespace vadarovozu
