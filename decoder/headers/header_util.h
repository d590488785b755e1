// Small helpers shared by the header parsers.
#pragma once
#include <cstring>
#include <type_traits>

#include "decoder/bitstream/bit_reader.h"

namespace m4v {

class CVideoObjectDecoder;

// Drops both reference pictures (the same picture in both slots once) and
// empties the slots: a layer of a new size predicts from nothing older.
void releaseLayerReferences(CVideoObjectDecoder& d);

// True once the reader has handed out bits beyond its unit. The sticky flag
// is raised only at the next refill, so the position is checked as well.
inline bool readPastEnd(const BitReader& r) { return r.overrun || r.bitsConsumed() > r.totalBits; }

// Clears an information record to zeros.
template <typename T>
void clearRecord(T& record) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memset(static_cast<void*>(&record), 0, sizeof(T));
}

}  // namespace m4v
