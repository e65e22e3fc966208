#include "tcpip/src/core/pbuf.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/mem.h"
#include "tcpip/src/core/memp.h"
#include "tcpip/src/core/options.h"

namespace vadarovozu {
namespace {

static_assert(alignof(pbuf) == kMemAlignment);

size_t header_room(pbuf_layer layer) {
    switch (layer) {
        case PBUF_TRANSPORT: return kLinkHeaderRoom + kIpHeaderRoom + kTransportHeaderRoom;
        case PBUF_IP: return kLinkHeaderRoom + kIpHeaderRoom;
        case PBUF_LINK: return kLinkHeaderRoom;
        case PBUF_RAW: return 0;
    }
    netstack_fail("pbuf_alloc: bad pbuf layer");
}

bool is_known(pbuf_type type) {
    return type <= PBUF_POOL;
}

bool is_custom(const pbuf* p) {
    return (p->flags & PBUF_FLAG_IS_CUSTOM) != 0;
}

uint8_t* behind_descriptor(void* memory) {
    return static_cast<uint8_t*>(memory) + sizeof(pbuf);
}

pbuf lone_buffer(pbuf_type type, void* payload, uint16_t length) {
    return {.next = nullptr, .payload = payload, .tot_len = length, .len = length, .type = type, .flags = 0, .ref = 1};
}

pbuf* alloc_in_heap(size_t room, uint16_t length) {
    const size_t size = sizeof(pbuf) + room + mem_align_size(length);
    void* memory = size <= kHeapSize ? mem_malloc(static_cast<uint16_t>(size)) : nullptr;
    return memory ? new (memory) pbuf(lone_buffer(PBUF_RAM, behind_descriptor(memory) + room, length)) : nullptr;
}

pbuf* alloc_descriptor(pbuf_type type, uint16_t length) {
    void* memory = memp_malloc(MEMP_PBUF);
    return memory ? new (memory) pbuf(lone_buffer(type, nullptr, length)) : nullptr;
}

/// One pool buffer, holding as many as it can of the `remaining` bytes of its chain.
pbuf* alloc_pool_buffer(size_t room, uint16_t remaining) {
    void* memory = memp_malloc(MEMP_PBUF_POOL);
    if (!memory) return nullptr;
    pbuf* p = new (memory) pbuf(lone_buffer(PBUF_POOL, behind_descriptor(memory) + room, remaining));
    p->len = std::min(remaining, static_cast<uint16_t>(kPoolBufferPayload - room));
    return p;
}

pbuf* alloc_pool_chain(size_t room, uint16_t length) {
    PbufPtr chain(alloc_pool_buffer(room, length));
    for (pbuf* last = chain.get(); last; last = last->next) {
        if (last->len == last->tot_len) return chain.release();
        last->next = alloc_pool_buffer(0, last->tot_len - last->len);
    }
    return nullptr;
}

void release(pbuf* p) {
    if (is_custom(p)) {
        const auto free_function = static_cast<pbuf_custom*>(p)->custom_free_function;
        netstack_assert(free_function != nullptr, "pbuf_free: a custom buffer has a free function");
        free_function(p);
    } else if (p->type == PBUF_RAM) {
        mem_free(p);
    } else {
        memp_free(p->type == PBUF_POOL ? MEMP_PBUF_POOL : MEMP_PBUF, p);
    }
}

bool has_room_in_front(pbuf* p, int16_t size) {
    if (p->type == PBUF_ROM || p->type == PBUF_REF) return false;
    return reinterpret_cast<uintptr_t>(p->payload) >= reinterpret_cast<uintptr_t>(behind_descriptor(p)) + size;
}

/// Calls `visit(piece, bytes before it)` for each buffer's share of the `length` bytes at `offset`.
/// Answers how many of those bytes the chain has.
template <typename Visit>
uint16_t for_each_piece(const pbuf* p, size_t offset, uint16_t length, Visit visit) {
    size_t done = 0;
    for (; p && done < length; p = p->next) {
        const size_t skipped = std::min<size_t>(offset, p->len);
        const size_t size = std::min(p->len - skipped, length - done);
        if (size > 0) visit(std::span(pbuf_bytes(p) + skipped, size), done);
        offset -= skipped;
        done += size;
    }
    return static_cast<uint16_t>(done);
}

void copy_in(pbuf* to, size_t offset, const uint8_t* bytes, uint16_t length) {
    for_each_piece(to, offset, length, [bytes](std::span<uint8_t> piece, size_t done) {
        std::memcpy(piece.data(), bytes + done, piece.size());
    });
}

}  // namespace

pbuf* pbuf_alloc(pbuf_layer layer, uint16_t length, pbuf_type type) {
    const size_t room = mem_align_size(header_room(layer));
    netstack_trace(kTraceFlow, "pbuf: allocating %u bytes of type %u", length, type);
    switch (type) {
        case PBUF_RAM: return alloc_in_heap(room, length);
        case PBUF_ROM:
        case PBUF_REF: return alloc_descriptor(type, length);
        case PBUF_POOL: return alloc_pool_chain(room, length);
    }
    netstack_fail("pbuf_alloc: erroneous type");
}

pbuf* pbuf_alloced_custom(pbuf_layer layer, uint16_t length, pbuf_type type, pbuf_custom* p, void* payload_mem,
                          uint16_t payload_mem_len) {
    const auto address = reinterpret_cast<uintptr_t>(payload_mem);
    const size_t room = mem_align_size(address + header_room(layer)) - address;
    if (room + length > payload_mem_len) {
        netstack_trace(kTraceWarning, "pbuf: %u bytes do not fit into custom memory of %u", length, payload_mem_len);
        return nullptr;
    }
    void* payload = payload_mem ? static_cast<uint8_t*>(payload_mem) + room : nullptr;
    static_cast<pbuf&>(*p) = lone_buffer(type, payload, length);
    p->flags = PBUF_FLAG_IS_CUSTOM;
    return p;
}

void pbuf_realloc(pbuf* p, uint16_t new_len) {
    netstack_assert(p != nullptr, "pbuf_realloc: p != NULL");
    netstack_assert(is_known(p->type), "pbuf_realloc: known type");
    if (new_len >= p->tot_len) return;

    while (new_len > p->len) {
        p->tot_len = new_len;
        new_len -= p->len;
        p = p->next;
        netstack_assert(p != nullptr, "pbuf_realloc: the chain is as long as it says");
    }
    if (p->type == PBUF_RAM && !is_custom(p) && new_len != p->len) {
        mem_trim(p, static_cast<uint16_t>(pbuf_bytes(p) + new_len - reinterpret_cast<uint8_t*>(p)));
    }
    p->len = p->tot_len = new_len;
    if (p->next) pbuf_free(p->next);
    p->next = nullptr;
}

uint8_t pbuf_header(pbuf* p, int16_t increment) {
    netstack_assert(p != nullptr, "pbuf_header: p != NULL");
    if (increment == 0) return 0;
    netstack_assert(is_known(p->type), "pbuf_header: known type");
    netstack_assert(-increment <= p->len, "increment_magnitude <= p->len");
    if (increment > 0 && !has_room_in_front(p, increment)) {
        netstack_trace(kTraceSerious, "pbuf: no room for a header of %d bytes", increment);
        return 1;
    }
    p->payload = pbuf_bytes(p) - increment;
    p->len = static_cast<uint16_t>(p->len + increment);
    p->tot_len = static_cast<uint16_t>(p->tot_len + increment);
    return 0;
}

uint8_t pbuf_free(pbuf* p) {
    netstack_assert(p != nullptr, "p != NULL");
    uint8_t released = 0;
    while (p) {
        netstack_assert(p->ref > 0, "pbuf_free: p->ref > 0");
        if (--p->ref > 0) break;
        pbuf* next = p->next;
        release(p);
        ++released;
        p = next;
    }
    netstack_trace(kTraceFlow, "pbuf: released %u buffers", released);
    return released;
}

void pbuf_ref(pbuf* p) {
    if (p) ++p->ref;
}

uint8_t pbuf_clen(const pbuf* p) {
    uint8_t count = 0;
    for (; p; p = p->next) ++count;
    return count;
}

void pbuf_cat(pbuf* head, pbuf* tail) {
    netstack_assert(head && tail, "(h != NULL) && (t != NULL) (programmer violates API)");
    pbuf* last = head;
    for (; last->next; last = last->next) last->tot_len += tail->tot_len;
    netstack_assert(last->tot_len == last->len, "pbuf_cat: the chain is as long as it says");
    last->tot_len += tail->tot_len;
    last->next = tail;
}

void pbuf_chain(pbuf* head, pbuf* tail) {
    pbuf_cat(head, tail);
    pbuf_ref(tail);
}

pbuf* pbuf_dechain(pbuf* p) {
    pbuf* rest = p->next;
    if (!rest) return nullptr;
    netstack_assert(rest->tot_len == p->tot_len - p->len, "pbuf_dechain: the chain is as long as it says");
    p->next = nullptr;
    p->tot_len = p->len;
    return pbuf_free(rest) > 0 ? nullptr : rest;
}

void pbuf_assert_one_packet(const pbuf* p) {
    for (; p; p = p->next) netstack_assert(p->len != p->tot_len || !p->next, "no packet queues allowed!");
}

err_t pbuf_copy(pbuf* to, const pbuf* from) {
    netstack_assert(to && from && to->tot_len >= from->tot_len, "pbuf_copy: target not big enough to hold source");
    pbuf_assert_one_packet(to);
    pbuf_assert_one_packet(from);
    for_each_piece(from, 0, from->tot_len, [to](std::span<uint8_t> piece, size_t done) {
        copy_in(to, done, piece.data(), static_cast<uint16_t>(piece.size()));
    });
    return ERR_OK;
}

uint16_t pbuf_copy_partial(const pbuf* p, void* destination, uint16_t length, uint16_t offset) {
    netstack_assert(p && destination, "pbuf_copy_partial: chain and destination are given");
    return for_each_piece(p, offset, length, [destination](std::span<uint8_t> piece, size_t done) {
        std::memcpy(static_cast<uint8_t*>(destination) + done, piece.data(), piece.size());
    });
}

err_t pbuf_take(pbuf* p, const void* source, uint16_t length) {
    netstack_assert(p && source, "pbuf_take: chain and source are given");
    if (p->tot_len < length) return ERR_ARG;
    copy_in(p, 0, static_cast<const uint8_t*>(source), length);
    return ERR_OK;
}

pbuf* pbuf_coalesce(pbuf* p, pbuf_layer layer) {
    pbuf* whole = p->next ? pbuf_alloc(layer, p->tot_len, PBUF_RAM) : nullptr;
    if (!whole) return p;
    pbuf_copy(whole, p);
    pbuf_free(p);
    return whole;
}

uint8_t pbuf_get_at(const pbuf* p, uint16_t offset) {
    uint8_t byte = 0;
    for_each_piece(p, offset, 1, [&byte](std::span<uint8_t> piece, size_t) { byte = piece[0]; });
    return byte;
}

uint16_t pbuf_memcmp(const pbuf* p, uint16_t offset, const void* bytes, uint16_t count) {
    if (!p || offset >= p->tot_len) return kPbufNotFound;
    size_t equal = 0;
    for_each_piece(p, offset, count, [&](std::span<uint8_t> piece, size_t done) {
        if (equal < done) return;
        const uint8_t* wanted = static_cast<const uint8_t*>(bytes) + done;
        equal += std::mismatch(piece.begin(), piece.end(), wanted).first - piece.begin();
    });
    return equal == count ? 0 : static_cast<uint16_t>(equal + 1);
}

uint16_t pbuf_memfind(const pbuf* p, const void* bytes, uint16_t count, uint16_t start_offset) {
    for (uint16_t position = start_offset; position < p->tot_len && position + count <= p->tot_len; ++position) {
        if (pbuf_memcmp(p, position, bytes, count) == 0) return position;
    }
    return kPbufNotFound;
}

uint16_t pbuf_strstr(const pbuf* p, const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length == 0 || length >= kPbufNotFound || p->tot_len == kPbufNotFound) return kPbufNotFound;
    return pbuf_memfind(p, text, static_cast<uint16_t>(length), 0);
}

}  // namespace vadarovozu
