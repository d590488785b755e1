// The per-macroblock H.263 Annex J filter: which 8x8 block edges around a
// reconstructed macroblock are filtered, in which order and with which
// strength, through the edge kernel slots.
#include "macroblock/deblock_mb.h"

#include <cassert>

#include "dsp/dsp_slots.h"
#include "macroblock/mb_context.h"
#include "macroblock/mb_header.h"
#include "macroblock/mb_records.h"

namespace m4v {

const uint8_t g_deblockStrength[32] = {0, 1, 1, 2, 2, 3,  3,  4,  4,  4,  5,  5,  6,  6,  7,  7,
                                       7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12};

namespace {

// The effective QUANT of a macroblock record: 0 when it is not coded.
inline int32_t effectiveQuant(const MBRecord& m) { return m.notCoded == 0 ? m.qp : 0; }

}  // namespace

// Horizontal edges run before the vertical edges that cross the same samples. The vertical edges
// in the lower eight luma rows, and the left chroma edge, therefore wait until the macroblock
// beneath has filtered its top edge; only the last row does its own at once.
int deblockMacroblockH263(const MBContext& c, const MBRecord& mb, uint32_t col, uint32_t row, uint8_t* y,
                          uint8_t* u, uint8_t* v) {
    const DeblockEdgeFn horz = c.dsp.deblockHorzEdge, vert = c.dsp.deblockVertEdge;
    const int64_t ls = c.lumaStride, cs = c.chromaStride;
    const bool lastRow = row + 1 == c.mbHeight;
    const bool modifiedQuant = c.modifiedQuant != 0;
    auto strength = [](int32_t q) {
        assert(q >= 1 && q <= 31);
        return int32_t(g_deblockStrength[q]);
    };
    // With modifiedQuant set, chroma strength comes from the quantiser mapped through
    // g_annexTChromaQuant, while luma keeps the plain one.
    auto chromaStrength = [&](int32_t q) { return strength(modifiedQuant ? int32_t(g_annexTChromaQuant[q]) : q); };

    const int32_t qCur = effectiveQuant(mb);
    if (qCur != 0) {
        horz(y + 8 * ls, ls, strength(qCur));
        horz(y + 8 * ls + 8, ls, strength(qCur));
    }
    if (row > 0) {
        const MBRecord& above = (&mb)[-int64_t(c.mbWidth)];
        const int32_t qAbove = effectiveQuant(above);
        // A shared edge is filtered when either side is coded, and the current side's quantiser
        // wins. With qCur 0 and qAbove 10 the strength is 5; with both 0 the edge is left alone.
        if (const int32_t q = qCur != 0 ? qCur : qAbove) {
            horz(y, ls, strength(q));
            horz(y + 8, ls, strength(q));
            horz(u, cs, chromaStrength(q));
            horz(v, cs, chromaStrength(q));
        }
        // These are the vertical edges the row above left over: its inner edge needs only its own
        // quantiser, its left edge falls back to the above-left macroblock.
        if (qAbove != 0) vert(y - 8 * ls + 8, ls, strength(qAbove));
        if (col > 0) {
            const MBRecord& aboveLeft = (&mb)[-int64_t(c.mbWidth) - 1];
            if (const int32_t q = qAbove != 0 ? qAbove : effectiveQuant(aboveLeft)) {
                vert(y - 8 * ls, ls, strength(q));
                vert(u - 8 * cs, cs, chromaStrength(q));
                vert(v - 8 * cs, cs, chromaStrength(q));
            }
        }
    }
    if (qCur != 0) {
        vert(y + 8, ls, strength(qCur));
        // No macroblock beneath will come back for these rows, so they are finished here.
        if (lastRow) vert(y + 8 * ls + 8, ls, strength(qCur));
    }
    if (col > 0) {
        const MBRecord& left = (&mb)[-1];
        if (const int32_t q = qCur != 0 ? qCur : effectiveQuant(left)) {
            vert(y, ls, strength(q));
            if (lastRow) {
                vert(y + 8 * ls, ls, strength(q));
                vert(u, cs, chromaStrength(q));
                vert(v, cs, chromaStrength(q));
            }
        }
    }
    return 0;
}

}  // namespace m4v
