#pragma once

// Packet buffers: counted references to stretches of bytes, chained to make up one packet.

#include <cstdint>
#include <memory>

#include "tcpip/src/core/err.h"

namespace vadarovozu {

/// The layer that a new buffer's payload belongs to. Room is left in front for the headers of those below.
enum pbuf_layer : uint8_t { PBUF_TRANSPORT, PBUF_IP, PBUF_LINK, PBUF_RAW };

enum pbuf_type : uint8_t {
    PBUF_RAM,  ///< Descriptor and payload in one heap block.
    PBUF_ROM,  ///< A descriptor for someone else's bytes, which never change.
    PBUF_REF,  ///< A descriptor for someone else's bytes, which may change.
    PBUF_POOL  ///< As many pool elements as the length takes.
};

constexpr uint8_t PBUF_FLAG_PUSH = 0x01;       ///< The data arrived with TCP's PSH flag.
constexpr uint8_t PBUF_FLAG_IS_CUSTOM = 0x02;  ///< The buffer is a `pbuf_custom`.

/// What the searching and comparing functions answer for "nowhere".
constexpr uint16_t kPbufNotFound = 0xFFFF;

// Descriptors lie in the heap, which aligns to four bytes only. So never form a pointer or a reference to
// `next` or `payload`: it would promise more.
#pragma pack(push, 4)
struct pbuf {
    pbuf* next;
    void* payload;
    uint16_t tot_len;  ///< Of this buffer and all that follow it.
    uint16_t len;
    pbuf_type type;
    uint8_t flags;
    uint16_t ref;
};
#pragma pack(pop)

/// A buffer in its maker's memory, which is told when the last reference goes.
struct pbuf_custom : pbuf {
    void (*custom_free_function)(pbuf* p);
};

inline uint8_t* pbuf_bytes(const pbuf* p) {
    return static_cast<uint8_t*>(p->payload);
}

/// A new chain with one reference, or null when memory has run out.
pbuf* pbuf_alloc(pbuf_layer layer, uint16_t length, pbuf_type type);

/// Makes `p` a buffer over the caller's memory, with the payload at the first aligned address behind the layer's
/// room. Null if `length` bytes do not fit there.
pbuf* pbuf_alloced_custom(pbuf_layer layer, uint16_t length, pbuf_type type, pbuf_custom* p, void* payload_mem,
                          uint16_t payload_mem_len);

/// Cuts the chain down to `new_len` bytes. It never grows.
void pbuf_realloc(pbuf* p, uint16_t new_len);

/// Uncovers `increment` bytes in front of the payload or, if negative, hides them. Answers 0, or 1 when there is
/// no room. Hiding more than the first buffer holds is fatal.
uint8_t pbuf_header(pbuf* p, int16_t increment);

/// Drops one reference to the chain, and answers how many buffers that released. Null is fatal.
uint8_t pbuf_free(pbuf* p);

/// Null is ignored.
void pbuf_ref(pbuf* p);

/// The number of buffers in the chain.
uint8_t pbuf_clen(const pbuf* p);

/// Appends `tail`, taking over the caller's reference to it.
void pbuf_cat(pbuf* head, pbuf* tail);

/// Appends `tail`, leaving the caller its reference.
void pbuf_chain(pbuf* head, pbuf* tail);

/// Cuts the first buffer loose. Returns the rest, or null if nothing else kept it alive.
pbuf* pbuf_dechain(pbuf* p);

/// Fatal if the chain goes on behind the buffer where, by its lengths, the packet ends.
void pbuf_assert_one_packet(const pbuf* p);

/// Copies all of `from` to the front of `to`, which must be long enough.
err_t pbuf_copy(pbuf* to, const pbuf* from);

/// Copies out at most `length` bytes from `offset` on, and answers how many there were.
uint16_t pbuf_copy_partial(const pbuf* p, void* destination, uint16_t length, uint16_t offset);

/// Copies bytes to the front of the chain. `ERR_ARG` if it is too short.
err_t pbuf_take(pbuf* p, const void* source, uint16_t length);

/// Trades the chain for a single buffer with the same bytes, or returns it as it is when memory has run out.
pbuf* pbuf_coalesce(pbuf* p, pbuf_layer layer);

/// The byte at `offset`; 0 beyond the end.
uint8_t pbuf_get_at(const pbuf* p, uint16_t offset);

/// 0 if the bytes at `offset` match, else the index of the first that does not, plus 1.
/// `kPbufNotFound` for an offset beyond the end.
uint16_t pbuf_memcmp(const pbuf* p, uint16_t offset, const void* bytes, uint16_t count);

/// The first position from `start_offset` on where the bytes occur, or `kPbufNotFound`.
uint16_t pbuf_memfind(const pbuf* p, const void* bytes, uint16_t count, uint16_t start_offset);

/// The first position of a text that is not empty, or `kPbufNotFound`.
uint16_t pbuf_strstr(const pbuf* p, const char* text);

struct PbufDeleter {
    void operator()(pbuf* p) const { pbuf_free(p); }
};

/// Owns one reference to a chain, so that it is dropped even when a callback throws.
using PbufPtr = std::unique_ptr<pbuf, PbufDeleter>;

}  // namespace vadarovozu
