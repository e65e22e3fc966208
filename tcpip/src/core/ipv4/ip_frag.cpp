#include "tcpip/src/core/ipv4/ip_frag.h"

#include <algorithm>
#include <utility>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/memp.h"
#include "tcpip/src/core/options.h"

namespace vadarovozu {
namespace {

// Reassembly.

constexpr int kLongestPayload = UINT16_MAX - kIpHeaderLength;

/// Takes the place of a held fragment's IP header. The fragment is the bytes [start, end) of its datagram's payload.
struct [[gnu::may_alias]] HeldFragment {
    Unaligned<pbuf*> next;
    Unaligned<uint16_t> start;
    Unaligned<uint16_t> end;
};
static_assert(sizeof(HeldFragment) <= kIpHeaderLength);

PartialDatagram* datagrams = nullptr;  // Newest first.
int held_buffers = 0;

HeldFragment& held(const pbuf* fragment) {
    return *static_cast<HeldFragment*>(fragment->payload);
}

int fragment_end(const ip_hdr& header) {
    return header.fragment_offset() + header.total_length - kIpHeaderLength;
}

bool belongs_to(const ip_hdr& fragment, const PartialDatagram* datagram) {
    const ip_hdr& known = datagram->header;
    return fragment.id == known.id && ip_addr_t(fragment.src) == known.src && ip_addr_t(fragment.dest) == known.dest;
}

/// Frees the record, but not its fragments.
void forget(PartialDatagram* datagram) {
    PartialDatagram** link = &datagrams;
    while (*link != datagram) link = &(*link)->next;
    *link = datagram->next;
    memp_free(MEMP_REASSDATA, datagram);
}

/// Gives up on a datagram, and answers how many buffers it held.
int discard(PartialDatagram* datagram) {
    int buffers = 0;
    for (pbuf* fragment = datagram->fragments; fragment;) {
        buffers += pbuf_clen(fragment);
        pbuf_free(std::exchange(fragment, held(fragment).next));
    }
    held_buffers -= buffers;
    forget(datagram);
    return buffers;
}

PartialDatagram* oldest_other_than(const ip_hdr& fragment) {
    PartialDatagram* oldest = nullptr;
    for (PartialDatagram* datagram = datagrams; datagram; datagram = datagram->next) {
        if (belongs_to(fragment, datagram)) continue;
        if (!oldest || datagram->ticks_left <= oldest->ticks_left) oldest = datagram;
    }
    return oldest;
}

/// Discards other datagrams than the fragment's until `needed` buffers are free. Answers how many that freed.
int ip_reass_evict_oldest(const ip_hdr& fragment, int needed) {
    int freed = 0;
    while (freed < needed) {
        PartialDatagram* oldest = oldest_other_than(fragment);
        if (!oldest) break;
        freed += discard(oldest);
    }
    return freed;
}

bool make_room(const ip_hdr& fragment, int buffers) {
    if (held_buffers + buffers > kReassMaxBuffers) ip_reass_evict_oldest(fragment, buffers);
    return held_buffers + buffers <= kReassMaxBuffers;
}

PartialDatagram* ip_reass_new_datagram(const ip_hdr& fragment, int buffers) {
    auto* datagram = memp_new<PartialDatagram>(MEMP_REASSDATA);
    if (!datagram && ip_reass_evict_oldest(fragment, buffers) >= buffers) {
        datagram = memp_new<PartialDatagram>(MEMP_REASSDATA);
    }
    if (!datagram) return nullptr;
    datagram->header = fragment;
    datagram->ticks_left = kReassLifetimeTicks;
    datagram->next = std::exchange(datagrams, datagram);
    return datagram;
}

PartialDatagram* datagram_for(const ip_hdr& fragment, int buffers) {
    for (PartialDatagram* datagram = datagrams; datagram; datagram = datagram->next) {
        if (belongs_to(fragment, datagram)) return datagram;
    }
    return ip_reass_new_datagram(fragment, buffers);
}

/// Links a fragment into its datagram, which learns from it. One that overlaps a held fragment changes nothing.
bool ip_reass_insert_fragment(PartialDatagram* datagram, pbuf* fragment) {
    const ip_hdr header = ip_header(fragment);
    const uint16_t start = header.fragment_offset();
    const auto end = static_cast<uint16_t>(fragment_end(header));

    pbuf* before = nullptr;
    pbuf* after = datagram->fragments;
    while (after && held(after).end <= start) before = std::exchange(after, held(after).next);
    if (after && held(after).start < end) return false;

    held(fragment).next = after;
    held(fragment).start = start;
    held(fragment).end = end;
    if (before) {
        held(before).next = fragment;
    } else {
        datagram->fragments = fragment;
    }

    if (start == 0) datagram->header = header;
    if (!header.more_fragments()) {
        datagram->last_seen = true;
        datagram->length = end;
    }
    return true;
}

bool is_complete(const PartialDatagram* datagram) {
    uint16_t covered = 0;
    for (const pbuf* fragment = datagram->fragments; fragment; fragment = held(fragment).next) {
        if (held(fragment).start != covered) return false;
        covered = held(fragment).end;
    }
    return datagram->last_seen && covered == datagram->length;
}

pbuf* assemble(PartialDatagram* datagram) {
    pbuf* whole = datagram->fragments;
    for (pbuf* rest = held(whole).next; rest;) {
        pbuf* fragment = std::exchange(rest, held(rest).next);
        pbuf_header(fragment, -kIpHeaderLength);
        pbuf_cat(whole, fragment);
    }

    ip_hdr& header = ip_header(whole);
    header = datagram->header;
    header.total_length = datagram->length + kIpHeaderLength;
    header.flags_and_offset = 0;
    header.update_checksum();

    held_buffers -= pbuf_clen(whole);
    forget(datagram);
    return whole;
}

pbuf* drop_fragment(pbuf* fragment, const char* reason) {
    netstack_trace(kTrace, "ip_reass: %s", reason);
    pbuf_free(fragment);
    return nullptr;
}

// Fragmentation.

void return_lent_buffer(pbuf* p) {
    auto* lent = static_cast<LentBuffer*>(p);
    pbuf_free(lent->lent_from);
    memp_free(MEMP_FRAG_PBUF, lent);
}

pbuf* lend(pbuf* owner, uint16_t offset, uint16_t length) {
    auto* lent = memp_new<LentBuffer>(MEMP_FRAG_PBUF);
    if (!lent) return nullptr;
    pbuf_ref(owner);
    lent->lent_from = owner;
    lent->custom_free_function = return_lent_buffer;
    // The payload is set afterwards, because it must not be moved to an aligned address.
    pbuf_alloced_custom(PBUF_RAW, length, PBUF_REF, lent, nullptr, length);
    lent->payload = pbuf_bytes(owner) + offset;
    return lent;
}

/// Appends to `fragment` buffers that borrow the `length` bytes at `offset` of `packet`.
bool append_lent_bytes(pbuf* fragment, pbuf* packet, uint16_t offset, uint16_t length) {
    for (pbuf* owner = packet; length > 0; owner = owner->next) {
        const uint16_t skipped = std::min(offset, owner->len);
        const uint16_t size = std::min<uint16_t>(owner->len - skipped, length);
        offset -= skipped;
        length -= size;
        if (size == 0) continue;
        pbuf* lent = lend(owner, skipped, size);
        if (!lent) return false;
        pbuf_cat(fragment, lent);
    }
    return true;
}

/// The fragment with the `length` bytes at `start` of the packet's payload; null when buffers have run out.
PbufPtr make_fragment(pbuf* packet, uint16_t start, uint16_t length) {
    PbufPtr fragment(pbuf_alloc(PBUF_LINK, kIpHeaderLength, PBUF_RAM));
    if (!fragment || !append_lent_bytes(fragment.get(), packet, kIpHeaderLength + start, length)) return nullptr;

    // The packet may itself be a fragment.
    const ip_hdr& original = ip_header(packet);
    const bool more = original.more_fragments() || kIpHeaderLength + start + length < packet->tot_len;
    const int offset = (original.fragment_offset() + start) / kIpOffsetUnit;

    ip_hdr& header = ip_header(fragment.get());
    header = original;
    header.flags_and_offset = static_cast<uint16_t>((more ? kIpMoreFragments : 0) | (offset & kIpOffsetMask));
    header.total_length = fragment->tot_len;
    header.update_checksum();
    return fragment;
}

}  // namespace

pbuf* ip_reass(pbuf* p) {
    const ip_hdr& header = ip_header(p);
    if (header.header_length() != kIpHeaderLength) return drop_fragment(p, "IP options currently not supported!");
    if (header.total_length <= kIpHeaderLength) return drop_fragment(p, "the fragment is empty");
    if (fragment_end(header) > kLongestPayload) return drop_fragment(p, "the datagram would be too long");

    const int buffers = pbuf_clen(p);
    PartialDatagram* datagram = make_room(header, buffers) ? datagram_for(header, buffers) : nullptr;
    if (!datagram) return drop_fragment(p, "no room for the fragment");
    if (!ip_reass_insert_fragment(datagram, p)) return drop_fragment(p, "the fragment overlaps another");
    held_buffers += buffers;
    return is_complete(datagram) ? assemble(datagram) : nullptr;
}

void ip_reass_tmr() {
    for (PartialDatagram* next = datagrams; next;) {
        PartialDatagram* datagram = std::exchange(next, next->next);
        if (datagram->ticks_left > 0) {
            --datagram->ticks_left;
        } else {
            netstack_trace(kTrace, "ip_reass: datagram %u has expired", uint16_t{datagram->header.id});
            discard(datagram);
        }
    }
}

err_t ip_frag(pbuf* p, netif* interface, const ip_addr_t* dest) {
    netstack_assert(p->len >= kIpHeaderLength, "this needs a pbuf in one piece!");
    const int room = interface->mtu - kIpHeaderLength;
    if (room < kIpOffsetUnit) return ERR_VAL;

    const int total = p->tot_len - kIpHeaderLength;
    for (uint16_t start = 0; start < total;) {
        const auto length = static_cast<uint16_t>(total - start <= room ? total - start : room - room % kIpOffsetUnit);
        const PbufPtr fragment = make_fragment(p, start, length);
        if (!fragment) return ERR_MEM;
        // A fragment that the interface refuses is no different from one that the network loses.
        interface->output(interface, fragment.get(), dest);
        start += length;
    }
    return ERR_OK;
}

}  // namespace vadarovozu
