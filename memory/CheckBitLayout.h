#pragma once

#include "core/DynamicVarUInt.h"

namespace vadarovozu {

/// Where the bits of a kernel word sit in a memory bus word that is cut into chunks with check bits at their top.
///
/// Chunk k starts at bit k times the stride, and its low `dataBits` bits carry the kernel's bits from k times
/// `dataBits` on. The rest of each chunk is check bits, which are written as 0 and never read. Each chunk is copied in
/// one piece, so the work grows with the width of the words, not with its square.
class CheckBitLayout {
public:
    CheckBitLayout() = default;
    CheckBitLayout(unsigned chunks, unsigned stride, unsigned dataBits)
        : m_chunks(chunks), m_stride(stride), m_dataBits(dataBits) {}

    /// As many chunks of `chunkWidth` bits as the bus holds, each with `checkBits` at its top. Both directions of a
    /// bus take their layout from here, so that what one writes the other reads back. Chunks that are all check bits
    /// carry nothing: the layout then has no chunk.
    static CheckBitLayout ofChunks(unsigned busWidth, unsigned chunkWidth, unsigned checkBits) {
        if (chunkWidth <= checkBits) return {};
        return {busWidth / chunkWidth, chunkWidth, chunkWidth - checkBits};
    }

    /// How many kernel bits the layout carries.
    unsigned capacity() const { return m_chunks * m_dataBits; }
    unsigned chunks() const { return m_chunks; }
    unsigned stride() const { return m_stride; }
    unsigned dataBits() const { return m_dataBits; }

    /// Fills `bus`, which keeps its width: whatever is not a chunk's data bits becomes 0.
    void pack(const Data& kernel, Data& bus) const {
        bus = 0UL;
        for (unsigned k = 0; k < m_chunks; ++k) bus.copyBits(k * m_stride, kernel, k * m_dataBits, m_dataBits);
    }

    /// Fills `kernel`, which keeps its width and must not be wider than the layout's capacity.
    void unpack(const Data& bus, Data& kernel) const {
        for (unsigned k = 0; k < m_chunks; ++k) kernel.copyBits(k * m_dataBits, bus, k * m_stride, m_dataBits);
    }

private:
    unsigned m_chunks = 0;
    unsigned m_stride = 0;
    unsigned m_dataBits = 0;
};

}  // namespace vadarovozu
