// The tests fork children from a process that has threads, and a child that creates a FIFO starts a thread of its own
// to make the FIFO's wakes, which the thread sanitizer refuses by default. The children use only what was made for
// them before the fork.

#ifdef __has_feature
#if __has_feature(thread_sanitizer)
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif
#endif
