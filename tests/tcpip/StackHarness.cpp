#include "tests/tcpip/StackHarness.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "tcpip/src/core/ipv4/ip_frag.h"
#include "tcpip/src/core/mem.h"
#include "tcpip/src/core/memp.h"
#include "tcpip/src/core/netstack.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/poison.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/netif/etharp.h"

namespace vadarovozu::test {
namespace {

constexpr size_t kStandingTimeouts = 3;

/// The ARP table cannot be listed, so this remembers every address that may have got into it for good.
std::set<uint32_t> knownHosts;

size_t elementsInUse(memp_t pool) {
    std::vector<void*> taken;
    // The limit ends the search in a list that a double free has made into a ring.
    while (taken.size() <= kPools[pool].elements) {
        void* element = memp_malloc(pool);
        if (!element) break;
        taken.push_back(element);
    }
    std::for_each(taken.rbegin(), taken.rend(), [pool](void* element) { memp_free(pool, element); });
    return kPools[pool].elements - taken.size();
}

PbufPtr filledChain(ByteView bytes, pbuf_layer layer, pbuf_type type) {
    const auto size = static_cast<uint16_t>(bytes.size());
    PbufPtr chain(pbuf_alloc(layer, size, type));
    if (chain && size > 0) pbuf_take(chain.get(), bytes.data(), size);
    return chain;
}

/// Names the heap and the pools that hand out more than `allowed` says.
std::string memoryInUseBeyond(std::array<size_t, MEMP_MAX> allowed) {
    allowed[MEMP_SYS_TIMEOUT] += kStandingTimeouts;
    void* wholeHeap = mem_malloc(kHeapSize - kHeapBlockHeader);
    std::string report = wholeHeap ? "" : "heap; ";
    mem_free(wholeHeap);
    for (uint8_t pool = 0; pool < MEMP_MAX; ++pool) {
        const size_t used = elementsInUse(static_cast<memp_t>(pool));
        if (used > allowed[pool]) report += std::to_string(used) + " of " + kPools[pool].name + "; ";
    }
    return report;
}

/// Counts the segments of a queue, and names those that `isStale` says the block should have let go of.
template <class IsStale>
size_t countSegments(const tcp_seg* queue, const char* name, IsStale isStale, std::string& report) {
    size_t count = 0;
    for (const tcp_seg* seg = queue; seg; seg = seg->next, ++count) {
        if (isStale(*seg)) report += "a segment at " + std::to_string(seg->seqno()) + " left in " + name + "; ";
    }
    return count;
}

}  // namespace

void startStack() {
    static bool started = false;
    if (!std::exchange(started, true)) netstack_init();
}

std::string memoryInUse() {
    return memoryInUseBeyond({});
}

std::string memoryBeyondTheBlocks() {
    std::string report;
    std::array<size_t, MEMP_MAX> blocks{};
    size_t segments = 0;
    bool holdsData = false;
    for (tcp_pcb** list : tcp_pcb_lists) {
        for (const tcp_pcb* pcb = *list; pcb; pcb = pcb->next) {
            ++blocks[list == &tcp_listen_pcbs ? MEMP_TCP_PCB_LISTEN : MEMP_TCP_PCB];
            const auto acknowledged = [pcb](const tcp_seg& seg) { return !seq_after(seg.end(), pcb->lastack); };
            const auto received = [pcb](const tcp_seg& seg) { return !seq_after(seg.end(), pcb->rcv_nxt); };
            segments += countSegments(pcb->unsent, "unsent", acknowledged, report) +
                        countSegments(pcb->unacked, "unacked", acknowledged, report) +
                        countSegments(pcb->ooseq, "ooseq", received, report);
            holdsData = holdsData || pcb->unsent || pcb->unacked || pcb->ooseq || pcb->refused_data;
        }
    }
    const size_t segmentsInUse = elementsInUse(MEMP_TCP_SEG);
    if (segmentsInUse != segments) {
        report +=
            std::to_string(segmentsInUse) + " of TCP_SEG, of which the queues hold " + std::to_string(segments) + "; ";
    }
    if (!holdsData) report += memoryInUseBeyond(blocks);
    return report;
}

Bytes bytesOf(const pbuf* chain) {
    Bytes bytes;
    for (; chain; chain = chain->next) bytes.insert(bytes.end(), pbuf_bytes(chain), pbuf_bytes(chain) + chain->len);
    return bytes;
}

PbufPtr poolChain(ByteView bytes, pbuf_layer layer) {
    return filledChain(bytes, layer, PBUF_POOL);
}

PbufPtr cutChain(ByteView bytes, std::initializer_list<size_t> leading, pbuf_layer layer) {
    PbufPtr chain;
    const auto append = [&](size_t length) {
        PbufPtr piece = filledChain(bytes.first(length), chain ? PBUF_RAW : layer, PBUF_RAM);
        bytes = bytes.subspan(length);
        chain ? pbuf_cat(chain.get(), piece.release()) : chain.swap(piece);
    };
    std::ranges::for_each(leading, append);
    append(bytes.size());
    return chain;
}

TestInterface::TestInterface(ip_addr_t address, ip_addr_t mask)
    : netif{}, onSend([this](const pbuf* frame) { m_sent.push_back(bytesOf(frame)); }) {
    startStack();
    netif_add(this, &address, &mask, nullptr, nullptr, setUp, ethernet_input);
    netif_set_up(this);
}

TestInterface::~TestInterface() {
    netif_remove(this);
}

err_t TestInterface::setUp(netif* interface) {
    interface->output = etharp_output;
    interface->linkoutput = [](netif* self, pbuf* frame) {
        static_cast<TestInterface*>(self)->onSend(frame);
        return ERR_OK;
    };
    interface->mtu = 1500;
    interface->hwaddr_len = kMacLength;
    std::ranges::copy(macOf(interface->ip_addr).addr, interface->hwaddr);
    interface->flags = kNetifBroadcast | kNetifLinkUp | kNetifArp;
    interface->name[0] = 'e';
    interface->name[1] = 't';
    return ERR_OK;
}

void TestInterface::receive(ByteView frame, size_t cut) {
    constexpr size_t kSenderOffset = 26;
    if (frame.size() >= kSenderOffset + 4) knownHosts.insert(netstack_htonl(readNumber(frame, kSenderOffset, 4)));

    const bool isCut = cut > 0 && cut < frame.size();
    PbufPtr chain = poolChain(isCut ? frame.first(cut) : frame);
    PbufPtr rest = isCut ? poolChain(frame.subspan(cut)) : nullptr;
    if (!chain || (isCut && !rest)) return;
    if (rest) pbuf_cat(chain.get(), rest.release());
    // So that the sanitizer catches an access beyond the frame.
    for (pbuf* p = chain.get(); p; p = p->next) mem_poison(pbuf_bytes(p) + p->len, kPoolBufferPayload - p->len);
    input(chain.release(), this);
}

void TestInterface::addNeighbour(ip_addr_t address) {
    knownHosts.insert(address.addr);
    const eth_addr mac = macOf(address);
    etharp_add_static_entry_netif(this, &address, &mac);
}

std::vector<Bytes> TestInterface::takeSent() {
    return std::exchange(m_sent, {});
}

void closeAllConnections() {
    for (tcp_pcb** list : tcp_pcb_lists) {
        while (tcp_pcb* pcb = *list) {
            tcp_unlink(list, pcb);
            tcp_free(pcb);
        }
    }
}

void forgetNeighboursAndFragments() {
    for (const uint32_t host : std::exchange(knownHosts, {})) {
        const ip_addr_t address{host};
        etharp_remove_static_entry(&address);
    }
    for (int tick = 0; tick < kArpPendingTicks; ++tick) etharp_tmr();
    for (int tick = 0; tick <= kReassLifetimeTicks; ++tick) ip_reass_tmr();
}

}  // namespace vadarovozu::test
