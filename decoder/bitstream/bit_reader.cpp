#include "decoder/bitstream/bit_reader.h"

namespace m4v {

void initBitReader(BitReader& r, const uint8_t* unit, uint32_t length) {
    r.base = unit;
    r.end = unit + length;
    r.totalBits = length * 8;
    uint32_t cache = 0;
    for (uint32_t i = 0; i < 4; ++i) cache = (cache << 8) | (i < length ? unit[i] : 0u);
    r.cache = cache;
    r.next = unit + 4;
    r.bitCounter = -16;
    r.overrun = 0;
}

// The refill when fewer than two bytes of the unit are left: what is left is
// loaded and zeros stand for the bytes past the end.
void BitReader::refillAtEnd() {
    if (overrun) {
        bitCounter -= 16;
        return;
    }
    uint32_t v = (end - next == 1) ? uint32_t(next[0]) << 8 : 0u;
    cache |= uint32_t(uint64_t(v) << bitCounter);
    if (bitsConsumed() > totalBits) overrun = 1;
    next += 2;
    bitCounter -= 16;
}

uint32_t peekBitsByteAligned(const BitReader& r, uint32_t n) {
    BitReader c = r;
    c.refill();
    c.skip(8 - (uint32_t(c.bitCounter) & 7));
    c.refill();
    uint32_t high = c.get(16);
    c.refill();
    return (high << (n - 16)) | c.peek(n - 16);
}

bool findResyncMarker(BitReader& r) {
    // The 24 bits ahead, read on a copy in two pieces the cache guarantees.
    BitReader c = r;
    c.refill();
    uint32_t window = c.get(16) << 8;
    window |= c.peek(8);
    // GOB and slice stuffing is zero bits, so the k bits in front of the
    // start code must be zeros too: the 17 + k bits ahead read as 1. Other
    // bits in front (the COD bits or the short header of the last
    // macroblocks before a start code) are macroblock data, not stuffing.
    for (uint32_t k = 0; k < 8; ++k) {
        if ((window >> (7 - k)) == 1) {
            if (k) flushBits(r, k);
            return true;
        }
    }
    return false;
}

}  // namespace m4v
