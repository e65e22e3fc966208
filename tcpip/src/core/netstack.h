#pragma once

// A small IPv4 and TCP stack. There is one per process, it takes no lock and starts no thread: its owner sees to
// it that only one thread at a time calls any of its functions.

namespace vadarovozu {

/// To be called once, before anything else of the stack. There is no shutting down.
void netstack_init();

}  // namespace vadarovozu
