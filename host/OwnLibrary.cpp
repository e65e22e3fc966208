#include "host/OwnLibrary.h"

#include <dlfcn.h>

namespace vadarovozu {
namespace {

/// Any function of the library tells the loader which library that is.
void* addressInThisLibrary() {
    return reinterpret_cast<void*>(&addressInThisLibrary);
}

}  // namespace

OwnLibrary::OwnLibrary() {
    Dl_info found{};
    // Taken on the calling thread, before anything of the library runs on a thread of its own: a host that closes the
    // library at once must not unload it under a thread that is starting.
    if (dladdr(addressInThisLibrary(), &found) != 0 && found.dli_fname && found.dli_fname[0] != '\0') {
        // Only a library that is loaded already is opened again. The program itself has no name here.
        m_library = dlopen(found.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }
}

void OwnLibrary::keepLoadedForGood() {
    // Deliberately never closed: nothing tells when the thread that needs it is done.
    static_cast<void>(new OwnLibrary());
}

OwnLibrary::~OwnLibrary() {
    if (m_library) dlclose(m_library);
}

}  // namespace vadarovozu
