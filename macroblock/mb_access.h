// Small helpers of the macroblock layer: VLC decoding by table id, the
// quantiser clamp and the plane positions of a macroblock.
#pragma once
#include <cstdint>

#include "decoder/bitstream/vlc_tables.h"
#include "decoder/decoder.h"

namespace m4v {

enum VLCId : int {
    VLC_TCOEF_INTER,
    VLC_TCOEF_INTRA,
    VLC_MCBPC_INTRA,
    VLC_MCBPC_INTER,
    VLC_CBPY1,
    VLC_CBPY2,
    VLC_CBPY3,
    VLC_CBPY4,
    VLC_DC_SIZE_LUMA,
    VLC_DC_SIZE_CHROMA,
    VLC_BMB_TYPE,
    VLC_INTRA_MODE,
};

constexpr uint32_t VLC_TCOEF_BITS = 12;

struct VLCRef {
    const VLCLookupTable* table;
    uint32_t maxBits;
};

inline VLCRef vlcRef(const CVideoObjectDecoder& d, VLCId id) {
    const GlobalTables& t = *d.tables;
    switch (id) {
        case VLC_TCOEF_INTER: return {t.vlcTCOEFInter, 12};
        case VLC_TCOEF_INTRA: return {t.vlcTCOEFIntra, 12};
        case VLC_MCBPC_INTRA: return {t.vlcMCBPCIntra, 9};
        case VLC_MCBPC_INTER: return {t.vlcMCBPCInter, 9};
        case VLC_CBPY1: return {t.vlcCBPY1, 2};
        case VLC_CBPY2: return {t.vlcCBPY2, 4};
        case VLC_CBPY3: return {t.vlcCBPY3, 6};
        case VLC_CBPY4: return {t.vlcCBPY4, 6};
        case VLC_DC_SIZE_LUMA: return {t.vlcDCSizeLuma, 11};
        case VLC_DC_SIZE_CHROMA: return {t.vlcDCSizeChroma, 12};
        case VLC_BMB_TYPE: return {t.vlcBMBType, 4};
        case VLC_INTRA_MODE: return {t.vlcIntraMode, 2};
    }
    return {nullptr, 0};
}

inline const VLCLookupTable* tableOf(const CVideoObjectDecoder& d, VLCId id) { return vlcRef(d, id).table; }

// The decoder's reader, tables and unit error, for the readers that need no more.
inline BitContext bitContext(CVideoObjectDecoder& d) { return {d.bits, *d.tables, d.unitError}; }

// One symbol; 255 (and unitError) for a code that is not in the table.
inline uint32_t vlc(CVideoObjectDecoder& d, VLCId id) {
    VLCRef r = vlcRef(d, id);
    return decodeVLC(d.bits, r.table, r.maxBits, d.unitError);
}

// The largest quantiser of the layer.
inline int32_t maxQuantiser(const CVideoObjectDecoder& d) {
    uint32_t p = d.vol.quant_precision;
    if (p < 3 || p > 9) p = 5;
    return (int32_t)((1u << p) - 1);
}

inline int32_t clampQuantiser(const CVideoObjectDecoder& d, int32_t q) {
    int32_t hi = maxQuantiser(d);
    return q < 1 ? 1 : (q > hi ? hi : q);
}

// Macroblock columns and rows of the current picture, from its planes
// (the padded luma rectangle has a 32-sample border around whole
// macroblocks).
inline uint32_t pictureMBWidth(const CVideoFrame& f) {
    int32_t w = f.lumaRect.width - 64;
    return w > 0 ? (uint32_t)w / 16 : 0;
}
inline uint32_t pictureMBHeight(const CVideoFrame& f) {
    int32_t h = f.lumaRect.height() - 64;
    return h > 0 ? (uint32_t)h / 16 : 0;
}

}  // namespace m4v
