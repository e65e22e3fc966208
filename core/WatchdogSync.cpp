/*
 * Throws in the first cycle past the limit: with limit 3, the fourth.
 */
#include "core/WatchdogSync.h"

#include "core/SimException.h"

namespace vadarovozu {

bool WatchdogSync::runCycle() {
    if (++m_cycles > m_limit) VELSIM_THROW("WatchdogSync '%1%': reached cycle limit of %2%", getName(), m_limit);
    return false;
}

}  // namespace vadarovozu
