// Macroblock syntax of shaped VOPs written bit by bit with the codes of
// the library's source tables: CBPY (and cbpa) by the number of
// non-transparent blocks, intra DC differentials, vector differences; and
// shape vector differences.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decoder/bitstream/vlc_tables.h"
#include "tests/bit_writer.h"
#include "tests/shape_harness.h"

namespace m4v::shapetest {

// The code of `symbol` in the library's source table `name`.
inline std::string codeOf(const char* name, uint32_t symbol) {
    for (const VLCCatalogueEntry& e : g_vlcCatalogue)
        if (std::strcmp(e.name, name) == 0)
            for (const VLCSourceEntry* s = e.source; s->code; ++s)
                if (s->symbol == symbol) return s->code;
    ADD_FAILURE() << "no code for " << symbol << " in " << name;
    return "";
}

// The CBPY code with `symbol` for n non-transparent blocks.
inline std::string cbpyCode(uint32_t n, uint32_t symbol) {
    static const char* const names[4] = {"vlcCBPY1", "vlcCBPY2", "vlcCBPY3", "vlcCBPY4"};
    return codeOf(names[n - 1], symbol);
}

// An intra DC differential with the luma (blocks 1 to 4 and alpha) or the
// chroma size code.
inline void putDC(test::BitWriter& w, int32_t diff, bool chroma = false) {
    const uint32_t magnitude = uint32_t(diff < 0 ? -diff : diff);
    uint32_t size = 0;
    while (magnitude >> size) ++size;
    putCode(w, codeOf(chroma ? "vlcDCSizeChroma" : "vlcDCSizeLuma", size));
    if (size) w.put(diff > 0 ? uint32_t(diff) : uint32_t(diff + int32_t((1u << size) - 1)), size);
    if (size > 8) w.bit(1);
}

// A vector difference component in half samples with vop_fcode 1.
inline void putMVD(test::BitWriter& w, int32_t diff) { putCode(w, codeOf("vlcMVD", uint32_t(diff + 32))); }

// mvds_x and mvds_y of a shape vector difference other than (0, 0).
inline void putShapeMVD(test::BitWriter& w, int32_t x, int32_t y) {
    w.ones(uint32_t(std::abs(x)));
    if (x) w.bit(x > 0);
    w.ones(uint32_t(x ? std::abs(y) : std::abs(y) - 1));
    if (y) w.bit(y > 0);
}

}  // namespace m4v::shapetest
