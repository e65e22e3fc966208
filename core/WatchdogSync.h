#pragma once

#include <cstdint>
#include <string>

#include "core/ManagerSync.h"

namespace vadarovozu {

/// Fails a simulation that runs for more than `limit` cycles after its last reset.
class WatchdogSync : public ManagerBlockSync {
public:
    WatchdogSync(const std::string& name, unsigned long limit) : ManagerBlockSync(name), m_limit(limit) {}

    void reset() override { m_cycles = 0; }
    bool runCycle() override;

private:
    const uint64_t m_limit;
    uint64_t m_cycles = 0;
};

}  // namespace vadarovozu
