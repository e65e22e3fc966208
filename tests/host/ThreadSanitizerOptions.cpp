// The tests fork peers from a process that has threads, and a peer that maps a FIFO starts a thread of its own to make
// its wakes, which the thread sanitizer refuses by default. The peers use only what was made for them before the fork.

#ifdef __has_feature
#if __has_feature(thread_sanitizer)
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif
#endif
