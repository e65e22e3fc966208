#include "host/AtExit.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "core/Immortal.h"

namespace vadarovozu {

struct AtExit::Registry {
    /// Its destructor is the hook: unlike `atexit` under the sanitizers, that also runs when the library is unloaded.
    struct Trigger {
        ~Trigger() { immortal<Registry>().runActions(); }
    };

    void add(const AtExit* entry) {
        const std::lock_guard lock(mutex);
        if (process.exchange(getpid()) != getpid()) entries.clear();
        entries.insert(entry);
    }

    void remove(const AtExit* entry) {
        const std::lock_guard lock(mutex);
        entries.erase(entry);
    }

    void runActions() {
        // Asked before locking: in a forked child the mutex may belong to a thread that is not there.
        if (process != getpid()) return;
        const std::lock_guard lock(mutex);
        for (const AtExit* entry : entries) entry->m_action();
    }

    std::atomic<pid_t> process = 0;  ///< The one that made the entries.
    std::mutex mutex;                // Guards `entries`.
    std::set<const AtExit*> entries;
};

AtExit::AtExit(std::function<void()> action) : m_action(std::move(action)) {
    static const Registry::Trigger trigger;
    immortal<Registry>().add(this);
}

AtExit::~AtExit() {
    immortal<Registry>().remove(this);
}

}  // namespace vadarovozu
