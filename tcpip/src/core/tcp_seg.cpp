#include "tcpip/src/core/tcp_seg.h"

#include <utility>

#include "tcpip/src/core/memp.h"

namespace vadarovozu {

void tcp_seg_free(tcp_seg* seg) {
    if (seg && seg->p) pbuf_free(seg->p);
    memp_free(MEMP_TCP_SEG, seg);
}

void tcp_segs_free(tcp_seg* list) {
    while (list) tcp_seg_free(tcp_segs_pop(list));
}

tcp_seg* tcp_seg_copy(const tcp_seg* seg) {
    auto* copy = memp_new<tcp_seg>(MEMP_TCP_SEG);
    if (!copy) return nullptr;
    *copy = *seg;
    pbuf_ref(copy->p);
    return copy;
}

tcp_seg* tcp_segs_pop(tcp_seg*& list) {
    tcp_seg* first = list;
    list = std::exchange(first->next, nullptr);
    return first;
}

tcp_seg* tcp_segs_last(tcp_seg* list) {
    while (list && list->next) list = list->next;
    return list;
}

void tcp_segs_append(tcp_seg*& list, tcp_seg* more) {
    (list ? tcp_segs_last(list)->next : list) = more;
}

void tcp_segs_insert(tcp_seg*& list, tcp_seg* seg) {
    tcp_seg** link = &list;
    while (*link && seq_before((*link)->seqno(), seg->seqno())) link = &(*link)->next;
    seg->next = std::exchange(*link, seg);
}

}  // namespace vadarovozu
