// A block-local reader beside the BitReader, for runs of short codes (the
// first-level coefficient events): the bits in a 64-bit cache refilled up to
// eight bytes at a time without a branch. It starts from the BitReader's
// state and gives it back the state it would have at the same position,
// which the BitReader's refill invariant makes a function of the position
// (bit_reader.h). A refill reads eight bytes of the unit, so the wide reader
// decodes only while they are left (wideLimit).
#pragma once
#include <cstdint>
#include <cstring>

#include "decoder/bitstream/bit_reader.h"

namespace m4v {

struct WideBits {
    // the bits ahead in the top `count` bits; below them zeros or the bits
    // that follow
    uint64_t cache;
    // 17 to 63
    uint32_t count;
    // the byte after the bits of `count`
    const uint8_t* next;

    // Drops n bits (at most `count`).
    void skip(uint32_t n) {
        cache <<= n;
        count -= n;
    }
    void refill() {
        uint64_t v;
        std::memcpy(&v, next, 8);
        cache |= __builtin_bswap64(v) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }
};

// The wide reader over the BitReader; `b.bitCounter` < 0 (its state after
// any read).
inline WideBits enterWide(const BitReader& b) {
    return {uint64_t(b.cache) << 32, uint32_t(16 - b.bitCounter), b.next};
}

// The state the BitReader has at the wide reader's position: with q bits
// consumed since the 16-bit boundary before the position where enterWide
// took the reader (at next byte `from`), it has made q / 16 more refills,
// and its cache holds the bits from the position up to its next byte (at
// most 32, which the wide cache holds).
inline void leaveWide(BitReader& b, const WideBits& w, const uint8_t* from) {
    const uint32_t q = uint32_t(32 + 8 * (w.next - from)) - w.count;
    b.next = from + 2 * (q >> 4);
    b.bitCounter = int32_t(q & 15) - 16;
    b.cache = uint32_t(w.cache >> 32) & (~0u << (q & 15));
}

// The state `back` bits before the wide reader's position (no further back
// than where enterWide took the reader), for the rare steps that take back
// bits the wide reader has consumed: the same state, the cache read from the
// unit again.
inline void leaveWideBefore(BitReader& b, const WideBits& w, const uint8_t* from, uint32_t back) {
    const uint32_t q = uint32_t(32 + 8 * (w.next - from)) - w.count - back;
    b.next = from + 2 * (q >> 4);
    b.bitCounter = int32_t(q & 15) - 16;
    const uint8_t* c = b.next - 4;
    b.cache = (uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3]) << (q & 15);
}

// The last byte a wide refill may start at; null for units of fewer than
// eight bytes, where none may.
inline const uint8_t* wideLimit(const BitReader& r) { return r.end - r.base >= 8 ? r.end - 8 : nullptr; }

}  // namespace m4v
