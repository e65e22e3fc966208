#pragma once

namespace vadarovozu {

/// Keeps the shared library that this code was linked into loaded for as long as it lives, even when the host closes
/// it: a simulation needs its code while it runs. In a program that was linked with the runtime it does nothing.
class OwnLibrary {
public:
    OwnLibrary();
    /// Gives the reference back. The caller is in the library, so the host still holds one of its own.
    ~OwnLibrary();
    OwnLibrary(const OwnLibrary&) = delete;
    /// For a thread of the library that is left to end by itself, and may run after the host has closed the library:
    /// takes a reference that is never given back, so that the thread's code stays mapped for good.
    static void keepLoadedForGood();
    OwnLibrary& operator=(const OwnLibrary&) = delete;

private:
    void* const m_library;  ///< The loader's handle, or null.
};

}  // namespace vadarovozu
