#include "tcpip/src/core/netstack.h"

#include "tcpip/src/core/mem.h"
#include "tcpip/src/core/memp.h"
#include "tcpip/src/core/netif.h"
#include "tcpip/src/core/netstack_timers.h"

namespace vadarovozu {

void netstack_init() {
    mem_init();
    memp_init();
    netif_init();
    sys_timeouts_init();
}

}  // namespace vadarovozu
