/*
 * Turns an MPEG-4 Part 2 stream with data partitioning into one whose texture uses the reversible
 * VLC, or into one with ordinary combined macroblocks. writeRVLCStream cuts the stream at its
 * start codes, takes the field widths and flag positions from the layer header, and hands each VOP
 * unit to a VOPWriter. The writer decodes a packet into MB records that hold decoded values beside
 * bit ranges of the input; fields that stay the same are then copied by range, and texture for the
 * reversible VLC is coded again from its events. A layer header must come before the first VOP.
 */
#include "tests/rvlc_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>

#include "decoder/bitstream/vlc_tables.h"
#include "macroblock/coefficients.h"
#include "tests/bit_writer.h"

namespace m4v::test {

// The reversible VLC for TCOEF, row by row as ISO/IEC 14496-2 Table B-23
// lists it: codes by length, within one length in ascending order; each
// code's LAST, RUN, LEVEL for intra blocks, then for inter blocks. The sign
// bit follows every code.
const RVLCTableRow kRVLCTable[RVLC_TABLE_ROWS] = {
    {"110", {0, 0, 1}, {0, 0, 1}},
    {"111", {0, 0, 2}, {0, 1, 1}},
    {"0001", {0, 1, 1}, {0, 0, 2}},
    {"1010", {0, 0, 3}, {0, 2, 1}},
    {"1011", {1, 0, 1}, {1, 0, 1}},
    {"00100", {0, 2, 1}, {0, 0, 3}},
    {"00101", {0, 3, 1}, {0, 3, 1}},
    {"01000", {0, 1, 2}, {0, 4, 1}},
    {"01001", {0, 0, 4}, {0, 5, 1}},
    {"10010", {1, 1, 1}, {1, 1, 1}},
    {"10011", {1, 2, 1}, {1, 2, 1}},
    {"001100", {0, 4, 1}, {0, 1, 2}},
    {"001101", {0, 5, 1}, {0, 6, 1}},
    {"010100", {0, 0, 5}, {0, 7, 1}},
    {"010101", {0, 0, 6}, {0, 8, 1}},
    {"011000", {1, 3, 1}, {1, 3, 1}},
    {"011001", {1, 4, 1}, {1, 4, 1}},
    {"100010", {1, 5, 1}, {1, 5, 1}},
    {"100011", {1, 6, 1}, {1, 6, 1}},
    {"0011100", {0, 6, 1}, {0, 0, 4}},
    {"0011101", {0, 7, 1}, {0, 2, 2}},
    {"0101100", {0, 2, 2}, {0, 9, 1}},
    {"0101101", {0, 1, 3}, {0, 10, 1}},
    {"0110100", {0, 0, 7}, {0, 11, 1}},
    {"0110101", {1, 7, 1}, {1, 7, 1}},
    {"0111000", {1, 8, 1}, {1, 8, 1}},
    {"0111001", {1, 9, 1}, {1, 9, 1}},
    {"1000010", {1, 10, 1}, {1, 10, 1}},
    {"1000011", {1, 11, 1}, {1, 11, 1}},
    {"00111100", {0, 8, 1}, {0, 0, 5}},
    {"00111101", {0, 9, 1}, {0, 0, 6}},
    {"01011100", {0, 3, 2}, {0, 1, 3}},
    {"01011101", {0, 4, 2}, {0, 3, 2}},
    {"01101100", {0, 1, 4}, {0, 4, 2}},
    {"01101101", {0, 1, 5}, {0, 12, 1}},
    {"01110100", {0, 0, 8}, {0, 13, 1}},
    {"01110101", {0, 0, 9}, {0, 14, 1}},
    {"01111000", {1, 0, 2}, {1, 0, 2}},
    {"01111001", {1, 12, 1}, {1, 12, 1}},
    {"10000010", {1, 13, 1}, {1, 13, 1}},
    {"10000011", {1, 14, 1}, {1, 14, 1}},
    {"001111100", {0, 10, 1}, {0, 0, 7}},
    {"001111101", {0, 5, 2}, {0, 1, 4}},
    {"010111100", {0, 2, 3}, {0, 2, 3}},
    {"010111101", {0, 3, 3}, {0, 5, 2}},
    {"011011100", {0, 1, 6}, {0, 15, 1}},
    {"011011101", {0, 0, 10}, {0, 16, 1}},
    {"011101100", {0, 0, 11}, {0, 17, 1}},
    {"011101101", {1, 1, 2}, {1, 1, 2}},
    {"011110100", {1, 15, 1}, {1, 15, 1}},
    {"011110101", {1, 16, 1}, {1, 16, 1}},
    {"011111000", {1, 17, 1}, {1, 17, 1}},
    {"011111001", {1, 18, 1}, {1, 18, 1}},
    {"100000010", {1, 19, 1}, {1, 19, 1}},
    {"100000011", {1, 20, 1}, {1, 20, 1}},
    {"0011111100", {0, 11, 1}, {0, 0, 8}},
    {"0011111101", {0, 12, 1}, {0, 0, 9}},
    {"0101111100", {0, 6, 2}, {0, 1, 5}},
    {"0101111101", {0, 7, 2}, {0, 3, 3}},
    {"0110111100", {0, 8, 2}, {0, 6, 2}},
    {"0110111101", {0, 4, 3}, {0, 7, 2}},
    {"0111011100", {0, 2, 4}, {0, 8, 2}},
    {"0111011101", {0, 1, 7}, {0, 9, 2}},
    {"0111101100", {0, 0, 12}, {0, 18, 1}},
    {"0111101101", {0, 0, 13}, {0, 19, 1}},
    {"0111110100", {0, 0, 14}, {0, 20, 1}},
    {"0111110101", {1, 21, 1}, {1, 21, 1}},
    {"0111111000", {1, 22, 1}, {1, 22, 1}},
    {"0111111001", {1, 23, 1}, {1, 23, 1}},
    {"1000000010", {1, 24, 1}, {1, 24, 1}},
    {"1000000011", {1, 25, 1}, {1, 25, 1}},
    {"00111111100", {0, 13, 1}, {0, 0, 10}},
    {"00111111101", {0, 9, 2}, {0, 0, 11}},
    {"01011111100", {0, 5, 3}, {0, 1, 6}},
    {"01011111101", {0, 6, 3}, {0, 2, 4}},
    {"01101111100", {0, 7, 3}, {0, 4, 3}},
    {"01101111101", {0, 3, 4}, {0, 5, 3}},
    {"01110111100", {0, 2, 5}, {0, 10, 2}},
    {"01110111101", {0, 2, 6}, {0, 21, 1}},
    {"01111011100", {0, 1, 8}, {0, 22, 1}},
    {"01111011101", {0, 1, 9}, {0, 23, 1}},
    {"01111101100", {0, 0, 15}, {0, 24, 1}},
    {"01111101101", {0, 0, 16}, {0, 25, 1}},
    {"01111110100", {0, 0, 17}, {0, 26, 1}},
    {"01111110101", {1, 0, 3}, {1, 0, 3}},
    {"01111111000", {1, 2, 2}, {1, 2, 2}},
    {"01111111001", {1, 26, 1}, {1, 26, 1}},
    {"10000000010", {1, 27, 1}, {1, 27, 1}},
    {"10000000011", {1, 28, 1}, {1, 28, 1}},
    {"001111111100", {0, 10, 2}, {0, 0, 12}},
    {"001111111101", {0, 4, 4}, {0, 1, 7}},
    {"010111111100", {0, 5, 4}, {0, 2, 5}},
    {"010111111101", {0, 6, 4}, {0, 3, 4}},
    {"011011111100", {0, 3, 5}, {0, 6, 3}},
    {"011011111101", {0, 4, 5}, {0, 7, 3}},
    {"011101111100", {0, 1, 10}, {0, 11, 2}},
    {"011101111101", {0, 0, 18}, {0, 27, 1}},
    {"011110111100", {0, 0, 19}, {0, 28, 1}},
    {"011110111101", {0, 0, 22}, {0, 29, 1}},
    {"011111011100", {1, 1, 3}, {1, 1, 3}},
    {"011111011101", {1, 3, 2}, {1, 3, 2}},
    {"011111101100", {1, 4, 2}, {1, 4, 2}},
    {"011111101101", {1, 29, 1}, {1, 29, 1}},
    {"011111110100", {1, 30, 1}, {1, 30, 1}},
    {"011111110101", {1, 31, 1}, {1, 31, 1}},
    {"011111111000", {1, 32, 1}, {1, 32, 1}},
    {"011111111001", {1, 33, 1}, {1, 33, 1}},
    {"100000000010", {1, 34, 1}, {1, 34, 1}},
    {"100000000011", {1, 35, 1}, {1, 35, 1}},
    {"0011111111100", {0, 14, 1}, {0, 0, 13}},
    {"0011111111101", {0, 15, 1}, {0, 0, 14}},
    {"0101111111100", {0, 11, 2}, {0, 0, 15}},
    {"0101111111101", {0, 8, 3}, {0, 0, 16}},
    {"0110111111100", {0, 9, 3}, {0, 1, 8}},
    {"0110111111101", {0, 7, 4}, {0, 3, 5}},
    {"0111011111100", {0, 3, 6}, {0, 4, 4}},
    {"0111011111101", {0, 2, 7}, {0, 5, 4}},
    {"0111101111100", {0, 2, 8}, {0, 8, 3}},
    {"0111101111101", {0, 2, 9}, {0, 12, 2}},
    {"0111110111100", {0, 1, 11}, {0, 30, 1}},
    {"0111110111101", {0, 0, 20}, {0, 31, 1}},
    {"0111111011100", {0, 0, 21}, {0, 32, 1}},
    {"0111111011101", {0, 0, 23}, {0, 33, 1}},
    {"0111111101100", {1, 0, 4}, {1, 0, 4}},
    {"0111111101101", {1, 5, 2}, {1, 5, 2}},
    {"0111111110100", {1, 6, 2}, {1, 6, 2}},
    {"0111111110101", {1, 7, 2}, {1, 7, 2}},
    {"0111111111000", {1, 8, 2}, {1, 8, 2}},
    {"0111111111001", {1, 9, 2}, {1, 9, 2}},
    {"1000000000010", {1, 36, 1}, {1, 36, 1}},
    {"1000000000011", {1, 37, 1}, {1, 37, 1}},
    {"00111111111100", {0, 16, 1}, {0, 0, 17}},
    {"00111111111101", {0, 17, 1}, {0, 0, 18}},
    {"01011111111100", {0, 18, 1}, {0, 1, 9}},
    {"01011111111101", {0, 8, 4}, {0, 1, 10}},
    {"01101111111100", {0, 5, 5}, {0, 2, 6}},
    {"01101111111101", {0, 4, 6}, {0, 2, 7}},
    {"01110111111100", {0, 5, 6}, {0, 3, 6}},
    {"01110111111101", {0, 3, 7}, {0, 6, 4}},
    {"01111011111100", {0, 3, 8}, {0, 9, 3}},
    {"01111011111101", {0, 2, 10}, {0, 13, 2}},
    {"01111101111100", {0, 2, 11}, {0, 14, 2}},
    {"01111101111101", {0, 1, 12}, {0, 15, 2}},
    {"01111110111100", {0, 1, 13}, {0, 16, 2}},
    {"01111110111101", {0, 0, 24}, {0, 34, 1}},
    {"01111111011100", {0, 0, 25}, {0, 35, 1}},
    {"01111111011101", {0, 0, 26}, {0, 36, 1}},
    {"01111111101100", {1, 0, 5}, {1, 0, 5}},
    {"01111111101101", {1, 1, 4}, {1, 1, 4}},
    {"01111111110100", {1, 10, 2}, {1, 10, 2}},
    {"01111111110101", {1, 11, 2}, {1, 11, 2}},
    {"01111111111000", {1, 12, 2}, {1, 12, 2}},
    {"01111111111001", {1, 38, 1}, {1, 38, 1}},
    {"10000000000010", {1, 39, 1}, {1, 39, 1}},
    {"10000000000011", {1, 40, 1}, {1, 40, 1}},
    {"001111111111100", {0, 0, 27}, {0, 0, 19}},
    {"001111111111101", {0, 3, 9}, {0, 3, 7}},
    {"010111111111100", {0, 6, 5}, {0, 4, 5}},
    {"010111111111101", {0, 7, 5}, {0, 7, 4}},
    {"011011111111100", {0, 9, 4}, {0, 17, 2}},
    {"011011111111101", {0, 12, 2}, {0, 37, 1}},
    {"011101111111100", {0, 19, 1}, {0, 38, 1}},
    {"011101111111101", {1, 1, 5}, {1, 1, 5}},
    {"011110111111100", {1, 2, 3}, {1, 2, 3}},
    {"011110111111101", {1, 13, 2}, {1, 13, 2}},
    {"011111011111100", {1, 41, 1}, {1, 41, 1}},
    {"011111011111101", {1, 42, 1}, {1, 42, 1}},
    {"011111101111100", {1, 43, 1}, {1, 43, 1}},
    {"011111101111101", {1, 44, 1}, {1, 44, 1}},
};

namespace {

using Bytes = std::vector<uint8_t>;

// MSB-first reader over one unit; reading past the end gives zeros and sets `over`.
struct Bits {
    const uint8_t* p = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool over = false;

    // The position moves on even past the end, so a caller can read several fields and test `over`
    // once afterwards; the flag stays set from then on.
    uint32_t bit() {
        if (pos >= size * 8) {
            over = true;
            ++pos;
            return 0;
        }
        const uint32_t b = (p[pos >> 3] >> (7 - (pos & 7))) & 1;
        ++pos;
        return b;
    }
    // Keeps the last 32 bits read, so a larger n is good for skipping a run of fields but not for
    // its value.
    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    // Reads on a copy, so neither the position nor `over` of this reader changes.
    uint32_t peek(uint32_t n) {
        Bits c = *this;
        return c.get(n);
    }
    // Takes an absolute bit index from the start of the unit, most significant bit first, and
    // checks no bound: k must be below size * 8.
    uint32_t at(size_t k) const { return (p[k >> 3] >> (7 - (k & 7))) & 1; }
};

// A code table of the decoder's VLC sources, decoded bit by bit.
struct CodeTable {
    std::unordered_map<std::string, uint32_t> codes;
    size_t longest = 0;

    // Collects the source entries of the catalogue tables with this name; a null code ends a
    // source list. A name that matches nothing aborts, since the reads would otherwise all look
    // like bad codes.
    explicit CodeTable(const char* name) {
        for (const VLCCatalogueEntry& e : g_vlcCatalogue) {
            if (std::strcmp(e.name, name) != 0) continue;
            for (const VLCSourceEntry* s = e.source; s->code; ++s) {
                codes.emplace(s->code, (uint32_t)s->symbol);
                longest = std::max(longest, std::strlen(s->code));
            }
        }
        if (codes.empty()) std::abort();
    }
    // The symbol, or -1 for bits that begin no code.
    int64_t read(Bits& b) const {
        // Adds one bit at a time until the text is a known code. The symbols are 32-bit, so the
        // 64-bit result leaves -1 free for failure, in which case `longest` bits have been
        // consumed.
        std::string s;
        while (s.size() < longest) {
            s += b.bit() ? '1' : '0';
            auto it = codes.find(s);
            if (it != codes.end()) return it->second;
        }
        return -1;
    }
};

// The code of each symbol of a source table.
struct SymbolCodes {
    std::map<uint32_t, std::string> codes;
    // The inverse of CodeTable. emplace keeps the first code if a symbol is listed twice, and a
    // wrong name gives an empty map here, which shows up when writeCode looks a symbol up.
    explicit SymbolCodes(const char* name) {
        for (const VLCCatalogueEntry& e : g_vlcCatalogue)
            if (std::strcmp(e.name, name) == 0)
                for (const VLCSourceEntry* s = e.source; s->code; ++s) codes.emplace((uint32_t)s->symbol, s->code);
    }
};

struct Tables {
    SymbolCodes mcbpcIntraCodes{"vlcMCBPCIntra"}, mcbpcInterCodes{"vlcMCBPCInter"}, cbpyCodes{"vlcCBPY4"};
    // One TCOEF table serves intra and inter blocks: its symbols are indexes, and readEvent gives
    // them their meaning by block type.
    CodeTable tcoef{"vlcTCOEFIntra"}, mcbpcIntra{"vlcMCBPCIntra"}, mcbpcInter{"vlcMCBPCInter"}, cbpy{"vlcCBPY4"},
        dcLuma{"vlcDCSizeLuma"}, dcChroma{"vlcDCSizeChroma"}, mvd{"vlcMVD"};
};

const Tables& tables() {
    // Built on the first call and shared by all the writers after that.
    static const Tables t;
    return t;
}

using MeaningKey = std::tuple<int, uint32_t, uint32_t, uint32_t>;  // intra, last, run, level

// The table as a map from meaning to row.
const std::map<MeaningKey, int>& rowsByMeaning() {
    static const std::map<MeaningKey, int> m = [] {
        std::map<MeaningKey, int> r;
        // A row enters the map twice, because a code means different things in the two block
        // types: "111" is level 2 after no zeros for intra, but level 1 after one zero for inter.
        for (int k = 0; k < RVLC_TABLE_ROWS; ++k) {
            const RVLCTableRow& row = kRVLCTable[k];
            r[{1, row.intra.last, row.intra.run, row.intra.level}] = k;
            r[{0, row.inter.last, row.inter.run, row.inter.level}] = k;
        }
        return r;
    }();
    return m;
}

// The number of bits that hold v: 0 gives 0, 1 gives 1, 29 gives 5. The test of n comes first
// because a shift by 32 is undefined.
uint32_t bitsFor(uint32_t v) {
    uint32_t n = 0;
    while (n < 32 && (v >> n)) ++n;
    return n;
}

// The layer fields the writer needs, and where three flags are in the unit.
struct Layer {
    // Set as the last step of parseLayer; VOP units are refused until then.
    bool known = false;
    uint32_t timeBits = 1, quantPrecision = 5, width = 0, height = 0;
    // Absolute bit positions counted from the start code, so that rewriteLayer can compare them
    // with its own running index.
    size_t obmcBit = 0, dpBit = 0, rvlcBit = 0;
};

// Parses a video object layer header (the unit, start code included) as far
// as reversible_vlc.
bool parseLayer(Bits& b, Layer& L, std::string& error) {
    auto refuse = [&](const char* why) {
        error = why;
        return false;
    };
    b.get(1);                              // random_accessible_vol
    b.get(8);                              // video_object_type_indication
    // Stays 1 when the header has no identifier. It decides the width of the sprite field and
    // whether quarter_sample is there at all, so a wrong value would shift all that follows.
    uint32_t verid = 1;
    if (b.get(1)) {                        // is_object_layer_identifier
        verid = b.get(4);
        b.get(3);
    }
    if (b.get(4) == 15) b.get(16);         // aspect_ratio_info, par
    if (b.get(1)) {                        // vol_control_parameters
        b.get(3);                          // chroma_format, low_delay
        // Skips the 79 bits of the buffer parameters with their markers; the value is dropped.
        if (b.get(1)) b.get(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    if (b.get(2) != 0) return refuse("layer shape is not rectangular");
    b.get(1);
    const uint32_t resolution = b.get(16);
    b.get(1);
    // VOP headers code the time increment in as many bits as resolution - 1 needs: a resolution of
    // 30 gives 5 bits. A resolution of 1 still takes one bit.
    L.timeBits = resolution > 1 ? bitsFor(resolution - 1) : 1;
    if (b.get(1)) b.get(L.timeBits);       // fixed_vop_rate
    b.get(1);
    L.width = b.get(13);
    b.get(1);
    L.height = b.get(13);
    b.get(1);
    if (b.get(1)) return refuse("interlaced layer");
    // The position is noted before the flag is read; the same holds for the two flags below.
    L.obmcBit = b.pos;
    b.get(1);                              // obmc_disable
    if (b.get(verid == 1 ? 1 : 2) != 0) return refuse("layer uses sprites");
    if (b.get(1)) {                        // not_8_bit
        L.quantPrecision = b.get(4);
        b.get(4);
    }
    if (b.get(1)) {                        // quant_type: each matrix ends at a zero
        // The intra matrix comes first, then the inter one, each behind its own flag. A matrix
        // with all 64 values has no closing zero, hence the limit on k.
        for (int m = 0; m < 2; ++m)
            if (b.get(1))
                for (int k = 0; k < 64 && b.get(8) != 0; ++k) {
                }
    }
    if (verid != 1) b.get(1);              // quarter_sample
    // The flag is a disable bit, so 0 means that estimation fields follow, which would also add
    // fields to the VOP headers.
    if (!b.get(1)) return refuse("layer has complexity estimation");
    b.get(1);                              // resync_marker_disable
    L.dpBit = b.pos;
    if (!b.get(1)) return refuse("layer is not data-partitioned");
    L.rvlcBit = b.pos;
    if (b.get(1)) return refuse("layer has reversible VLC already");
    // Missing bits read as zeros, so one test here covers the header up to this point.
    if (b.over) return refuse("layer header runs past its unit");
    L.known = true;
    return true;
}

// The layer header with its flags changed (a removed bit moves the rest, so
// the stuffing at the end is written anew).
Bytes rewriteLayer(const Bytes& unit, const Layer& L, const RVLCWriterOptions& o) {
    // Finds the end of the real fields from the back: the trailing ones go first, then the zero
    // before them. A last byte of 10110111 leaves 1011 as payload.
    size_t stuffingAt = unit.size() * 8;
    Bits b{unit.data(), unit.size()};
    while (stuffingAt > 0 && b.at(stuffingAt - 1)) --stuffingAt;
    if (stuffingAt > 0) --stuffingAt;  // the 0 that starts the stuffing
    BitWriter w;
    for (size_t k = 0; k < stuffingAt; ++k) {
        uint32_t v = b.at(k);
        // The flag says that OBMC is disabled, so 0 turns it on.
        if (k == L.obmcBit && o.enableOBMC) v = 0;
        if (k == L.dpBit && o.coding == TextureCoding::Combined) v = 0;
        if (k == L.rvlcBit) {
            if (o.coding == TextureCoding::Combined) continue;  // no reversible_vlc without partitions
            v = 1;
        }
        w.bit(v);
    }
    // A zero and then ones up to the byte boundary; when the fields end on a boundary this makes a
    // whole byte 01111111, as the syntax demands.
    w.bit(0);
    while (w.bitCount() % 8) w.bit(1);
    return w.bytes();
}

// Indexed by intra_dc_vlc_thr: from this quantizer on, the DC is coded with the AC events. 512 is
// out of reach for quantizers of up to nine bits, so entry 0 keeps the DC apart; entry 7 puts it
// with the AC events at any quantizer.
const int32_t kIntraDCThreshold[8] = {512, 13, 15, 17, 19, 21, 23, 0};
// Change of the quantizer for the two-bit dquant codes 0 to 3.
const int8_t kDquant[4] = {-1, -2, 1, 2};

// Half-open range of bit positions in the input unit. The default is empty, so a field that a
// macroblock does not have can be copied without a test and writes nothing.
struct Range {
    size_t from = 0, to = 0;
};

// One macroblock of a packet: what it is, where its fields are, its events.
struct MB {
    uint32_t mcbpc = 0;
    bool notCoded = false, intra = false, dcWithAC = false;
    // Block 1 is bit 5 and block 6 is bit 0; the two low bits are the chroma blocks, the same two
    // bits that MCBPC carries.
    uint32_t cbp = 0;  // bit 6 - block: block coded
    uint32_t sourceCBP = 0;  // as the source codes it (dcWithAC can add blocks)
    // Stays 0 where the source codes the DC with the AC events, since no separate value is read
    // then.
    int32_t dcValue[6] = {};
    uint32_t acPred = 0;
    Range head;        // I-VOPs: MCBPC; P-VOPs: not_coded and MCBPC (stuffing included)
    Range dquant, mvd, cbpy;
    Range dc[6];
    // The source bits of the block's events, empty for a block that is not coded; writeCombined
    // copies these instead of coding the events again.
    Range tex[6];
    std::vector<TextureEvent> events[6];
    bool coded(int block) const { return (cbp >> (6 - block)) & 1; }
};

class VOPWriter {
public:
    VOPWriter(Bits& in, BitWriter& out, const Layer& L, const RVLCWriterOptions& o, RVLCWriterStats& s,
              uint32_t vopIndex)
        : in_(in), out_(out), L_(L), opt_(o), stats_(s), vop_(vopIndex) {}

    // After the start code: the header, then the packets.
    bool run(std::string& error) {
        // The caller has placed the reader after the start code, at bit 32.
        const uint32_t type = in_.get(2);
        while (in_.get(1)) {
            if (in_.over) return fail(error, "modulo_time_base runs past the unit");
        }
        in_.get(1);
        in_.get(L_.timeBits);
        in_.get(1);
        // These VOPs are copied whole from bit 0, start code included, so what was read so far
        // needs no undoing.
        if (!in_.get(1) || type == 2) return copyRest();  // not coded, or a B-VOP: unchanged
        if (type == 3) return fail(error, "S-VOP");
        type_ = type;
        if (type == 1) in_.get(1);  // vop_rounding_type
        // The position is kept because moving the DC values to the AC events needs the threshold
        // changed here and in the header extensions of later packets.
        const size_t thrAt = in_.pos;
        thr_ = in_.get(3);
        quant_ = (int32_t)in_.get(L_.quantPrecision);
        if (type == 1) fcode_ = in_.get(3);
        // Partly covered macroblocks count in full: 176 x 144 gives 11 x 9 = 99.
        mbCount_ = ((L_.width + 15) / 16) * ((L_.height + 15) / 16);
        // The range begins at 0, so it brings the start code along with the header.
        copyWithThreshold({0, in_.pos}, thrAt);
        stats_.vops += 1;
        return packets(error);
    }

private:
    bool fail(std::string& error, const std::string& why) {
        error = "VOP " + std::to_string(vop_) + ": " + why;
        return false;
    }

    void copy(Range r) {
        for (size_t k = r.from; k < r.to; ++k) out_.bit(in_.at(k));
    }
    // Copies the range, with intra_dc_vlc_thr at `thrAt` made 7 on request.
    void copyWithThreshold(Range r, size_t thrAt) {
        // Threshold 7 tells a decoder to expect the DC among the AC events at any quantizer, which
        // matches what readTexture builds. The field keeps its three bits, so nothing after it
        // moves.
        if (!opt_.dcWithAC) return copy(r);
        copy({r.from, thrAt});
        out_.put(7, 3);
        copy({thrAt + 3, r.to});
    }
    bool copyRest() {
        copy({0, in_.size * 8});
        return true;
    }

    bool partitioned() const { return opt_.coding != TextureCoding::Combined; }
    // Length of the resync marker, zeros closed by a one: 17 bits for an I-VOP, 16 + fcode for a
    // P-VOP.
    uint32_t markerBits() const { return type_ == 0 ? 17 : 16 + fcode_; }

    // Stuffing to the byte boundary and a resync marker ahead?
    bool resyncAhead() {
        Bits b = in_;
        // There are 1 to 8 stuffing bits, a zero followed by ones. Three bits left must read 011,
        // which is (1 << 2) - 1; on a byte boundary a full 01111111 is expected. The copy of the
        // reader leaves in_ where it was.
        const uint32_t n = 8 - (uint32_t)(b.pos % 8);
        if (b.get(n) != (1u << (n - 1)) - 1) return false;
        return b.get(markerBits()) == 1 && !b.over;
    }

    void stuffing() {
        out_.bit(0);
        while (out_.bitCount() % 8) out_.bit(1);
    }

    int32_t clampQ(int32_t q) const {
        // With five bits of precision the quantizer stays within 1 to 31.
        const int32_t hi = (1 << L_.quantPrecision) - 1;
        return q < 1 ? 1 : (q > hi ? hi : q);
    }

    bool readDCs(MB& m, int32_t qp, std::string& error) {
        // At a threshold of 13, quantizer 12 has separate DC fields and 13 has none. In the second
        // case the loop reads no bits and leaves six empty ranges.
        m.dcWithAC = qp >= kIntraDCThreshold[thr_ & 7];
        for (int block = 1; block <= 6; ++block) {
            m.dc[block - 1].from = in_.pos;
            if (!m.dcWithAC) {
                const int64_t size = (block <= 4 ? tables().dcLuma : tables().dcChroma).read(in_);
                if (size < 0) return fail(error, "bad dct_dc_size");
                const int32_t v = (int32_t)in_.get((uint32_t)size);
                // A leading zero marks a negative difference: with size 3, bits 101 give 5, and
                // bits 010 give 2 - 7 = -5. Size 0 has no value bits and means 0.
                if (size > 0) m.dcValue[block - 1] = (v >> (size - 1)) ? v : v - ((1 << size) - 1);
                // Sizes above 8 are followed by a marker bit; it belongs to the range that is
                // copied.
                if (size > 8) in_.get(1);
            }
            m.dc[block - 1].to = in_.pos;
        }
        return true;
    }

    // Moves past two components per vector without keeping values, because the vectors are copied
    // as bits.
    bool readVectors(uint32_t count, std::string& error) {
        for (uint32_t k = 0; k < 2 * count; ++k) {
            const int64_t s = tables().mvd.read(in_);
            if (s < 0) return fail(error, "bad motion code");
            // Symbol 32 is a zero difference and has no residual; with fcode 1 no component has
            // one.
            if (fcode_ > 1 && s != 32) in_.get(fcode_ - 1);
        }
        return true;
    }

    // Reads the first partition of a packet from macroblock i on, up to and
    // including its marker.
    bool firstPartition(std::vector<MB>& mbs, uint32_t& i, int32_t& q, std::string& error) {
        for (;;) {
            if (i >= mbCount_) {
                if (type_ == 1) return fail(error, "motion partition without a marker");
                break;
            }
            MB m;
            m.head.from = in_.pos;
            if (type_ == 0) {
                int64_t s;
                // Symbol 8 is stuffing. It stays inside the head range, so copying the head keeps
                // it.
                do {
                    s = tables().mcbpcIntra.read(in_);
                } while (s == 8);
                if (s < 0 || s > 8) return fail(error, "bad intra MCBPC");
                m.head.to = in_.pos;
                m.mcbpc = (uint32_t)s;
                m.intra = true;
                m.dquant.from = in_.pos;
                // Intra symbols 4 to 7 are the types with a quantizer change. An I-VOP has dquant
                // and the DC fields in this partition, so the new quantizer must be in place
                // before readDCs picks the DC form.
                if (s >= 4) q = clampQ(q + kDquant[in_.get(2)]);
                m.dquant.to = in_.pos;
                if (!readDCs(m, q, error)) return false;
            } else {
                int64_t s = 0;
                // Stuffing in a P-VOP repeats the not_coded bit before each code, so both are read
                // again after symbol 20. A macroblock that is not coded leaves the loop with s
                // still 0.
                for (;;) {
                    m.notCoded = in_.get(1) != 0;
                    if (m.notCoded) break;
                    s = tables().mcbpcInter.read(in_);
                    if (s != 20) break;
                }
                if (s < 0 || s > 20) return fail(error, "bad inter MCBPC");
                m.head.to = in_.pos;
                m.mcbpc = (uint32_t)s;
                // The type: 2 has four vectors, 0 and 1 have one, 3 and 4 are intra and have none.
                // The dquant of types 1 and 4 comes in the second partition.
                const uint32_t t = m.mcbpc / 4;
                m.intra = !m.notCoded && t >= 3;
                m.mvd.from = in_.pos;
                if (!m.notCoded && t <= 2 && !readVectors(t == 2 ? 4 : 1, error)) return false;
                m.mvd.to = in_.pos;
            }
            mbs.push_back(m);
            ++i;
            // Peeks for the DC marker (19 bits) or the motion marker (17 bits), which ends the
            // partition; the partition itself carries no macroblock count.
            if (in_.peek(type_ == 0 ? 19 : 17) == (type_ == 0 ? 0x6B001u : 0x1F001u)) break;
        }
        in_.get(type_ == 0 ? 19 : 17);
        if (in_.over) return fail(error, "partition runs past the unit");
        return true;
    }

    bool secondPartition(std::vector<MB>& mbs, int32_t& q, std::string& error) {
        for (MB& m : mbs) {
            if (m.notCoded) continue;
            // The order is fixed by the syntax: AC prediction, CBPY, then in a P-VOP dquant and
            // the DC fields, the latter depending on the quantizer just updated.
            if (m.intra) m.acPred = in_.get(1);
            m.cbpy.from = in_.pos;
            const int64_t v = tables().cbpy.read(in_);
            if (v < 0) return fail(error, "bad CBPY");
            m.cbpy.to = in_.pos;
            // The table lists the intra meaning; for inter blocks the same code stands for the
            // complement, so 15 means no luma block is coded.
            const uint32_t cbpy = m.intra ? (uint32_t)v : 15 - (uint32_t)v;
            // A luma pattern of 1010 with chroma bits 01 gives 101001: blocks 1, 3 and 6 are
            // coded.
            m.cbp = m.sourceCBP = cbpy << 2 | (m.mcbpc & 3);
            if (type_ == 1) {
                const uint32_t t = m.mcbpc / 4;
                m.dquant.from = in_.pos;
                if (t == 1 || t == 4) q = clampQ(q + kDquant[in_.get(2)]);
                m.dquant.to = in_.pos;
                if (m.intra && !readDCs(m, q, error)) return false;
            }
        }
        if (in_.over) return fail(error, "second partition runs past the unit");
        return true;
    }

    bool readTexture(std::vector<MB>& mbs, uint32_t first, uint32_t packet, std::string& error) {
        for (uint32_t k = 0; k < mbs.size(); ++k) {
            MB& m = mbs[k];
            if (m.notCoded) continue;
            const bool moveDC = opt_.dcWithAC && m.intra;
            // The DC would already be an event here, and dcValue would be a false 0 that lengthens
            // the first run.
            if (moveDC && m.dcWithAC) return fail(error, "DC values already with the AC events");
            for (int block = 1; block <= 6; ++block) {
                m.tex[block - 1].from = m.tex[block - 1].to = in_.pos;
                std::vector<TextureEvent>& events = m.events[block - 1];
                if (m.coded(block)) {
                    for (;;) {
                        TextureEvent e{};
                        if (!readEvent(m.intra, e, error)) return false;
                        events.push_back(e);
                        if (e.last) break;
                        // A block has 64 coefficients, so more events than that mean broken data;
                        // the limit also ends the loop on it.
                        if (events.size() > 64) return fail(error, "block without a last event");
                    }
                }
                m.tex[block - 1].to = in_.pos;
                if (moveDC) {
                    // The DC becomes the event at index 0 (or a longer first run).
                    const int32_t dc = m.dcValue[block - 1];
                    // A DC of 5 before other events becomes run 0, value 5, and is the last event
                    // if the block had none. A DC of 0 is one more zero before the first event, so
                    // a first run of 0 becomes 1.
                    if (dc != 0) events.insert(events.begin(), {events.empty() ? 1u : 0u, 0, dc});
                    else if (!events.empty()) events.front().run += 1;
                    // A block that had nothing but its DC now counts as coded; writeHead and the
                    // CBPY step notice the difference from sourceCBP.
                    if (!events.empty()) m.cbp |= 1u << (6 - block);
                }
                if (!m.coded(block)) continue;
                // With the DC in its own field the events begin at index 1, otherwise at index 0.
                const bool apart = m.intra && !m.dcWithAC && !moveDC;
                const BlockPlace place{vop_, first + k, block, m.intra, apart ? 1 : 0, packet};
                // The edit comes before the checks below, so changed events are held to the same
                // rules as decoded ones.
                if (opt_.editBlock) opt_.editBlock(place, events);
                int at = place.start;
                for (size_t j = 0; j < events.size(); ++j) {
                    const TextureEvent& e = events[j];
                    // `at` is the index after the coefficient just placed. Starting at 1, a run of
                    // 62 puts it at index 63 and gives 64, the highest that passes. The level
                    // limit is what the 11-bit field of the escape can hold.
                    at += (int)e.run + 1;
                    if (at > 64 || (e.last != 0) != (j + 1 == events.size()) || e.value == 0 || e.value < -2047 ||
                        e.value > 2047)
                        return fail(error, "block of events that is not valid");
                }
                stats_.blocks += 1;
            }
        }
        return true;
    }

    // The data-partitioned packet: first partition (with stuffing put in on
    // request), marker, second partition, texture.
    void writePartitioned(const std::vector<MB>& mbs, uint32_t first, uint32_t packet) {
        for (uint32_t k = 0; k < mbs.size(); ++k) {
            const MB& m = mbs[k];
            const uint32_t n = opt_.stuffing ? opt_.stuffing(vop_, first + k) : 0;
            for (uint32_t j = 0; j < n; ++j) {
                // In a P-VOP the stuffing code needs a not_coded bit of 0 before it.
                if (type_ == 1) out_.bit(0);
                out_.put(1, 9);
            }
            stats_.stuffing += n;
            writeHead(m);
            if (type_ == 0) {
                copy(m.dquant);
                // DC values moved to the AC events must not be sent a second time as fields.
                if (!opt_.dcWithAC)
                    for (const Range& r : m.dc) copy(r);
            } else {
                copy(m.mvd);
            }
        }
        if (type_ == 0) out_.put(0x6B001, 19);
        else out_.put(0x1F001, 17);
        for (const MB& m : mbs) {
            if (m.notCoded) continue;
            if (m.intra) out_.bit(opt_.clearACPrediction ? 0 : m.acPred);
            // The pattern can change just where a DC was moved, which happens in intra
            // macroblocks, so the symbol is written without the inter complement.
            if (m.cbp >> 2 != m.sourceCBP >> 2) writeCode(tables().cbpyCodes, m.cbp >> 2);  // intra: as decoded
            else copy(m.cbpy);
            if (type_ == 1) {
                copy(m.dquant);
                if (m.intra && !opt_.dcWithAC)
                    for (const Range& r : m.dc) copy(r);
            }
        }
        for (uint32_t k = 0; k < mbs.size(); ++k) {
            const MB& m = mbs[k];
            for (int block = 1; block <= 6; ++block) {
                if (m.notCoded || !m.coded(block)) continue;
                // The same rule as in readTexture, so the callbacks get the same place when a
                // block is edited and when it is written.
                const bool apart = m.intra && !m.dcWithAC && !opt_.dcWithAC;
                const BlockPlace place{vop_, first + k, block, m.intra, apart ? 1 : 0, packet};
                for (const TextureEvent& e : m.events[block - 1]) writeEvent(place, e);
            }
        }
    }

    void writeCode(const SymbolCodes& t, uint32_t symbol) {
        // `at` throws if the table has no code for the symbol.
        for (const char* c = t.codes.at(symbol).c_str(); *c; ++c) out_.bit(*c == '1');
    }

    // not_coded and MCBPC as the source codes them, or coded again when the
    // chroma blocks coded have changed.
    void writeHead(const MB& m) {
        if ((m.cbp & 3) == (m.sourceCBP & 3)) return copy(m.head);
        // Keeps the macroblock type and replaces the chroma bits: 13 with both chroma blocks coded
        // becomes 15. A head written this way leaves out the stuffing the source had before it.
        const uint32_t mcbpc = (m.mcbpc & ~3u) | (m.cbp & 3);
        if (type_ == 0) return writeCode(tables().mcbpcIntraCodes, mcbpc);
        out_.bit(0);
        writeCode(tables().mcbpcInterCodes, mcbpc);
    }

    // The same macroblocks in the ordinary macroblock syntax.
    void writeCombined(const std::vector<MB>& mbs) {
        // The fields go out macroblock by macroblock, and each intra block has its DC directly
        // before its AC codes. Ranges a macroblock lacks are empty, so one order serves both VOP
        // types.
        for (const MB& m : mbs) {
            copy(m.head);
            if (m.notCoded) continue;
            if (m.intra) out_.bit(opt_.clearACPrediction ? 0 : m.acPred);
            copy(m.cbpy);
            copy(m.dquant);
            copy(m.mvd);
            for (int block = 1; block <= 6; ++block) {
                if (m.intra) copy(m.dc[block - 1]);
                copy(m.tex[block - 1]);
            }
        }
    }

    bool packets(std::string& error) {
        int32_t q = quant_;
        uint32_t i = 0, packet = 0;
        // Width of the macroblock number in packet headers: 99 macroblocks give 98 as the highest
        // number, so 7 bits.
        const uint32_t mbnBits = mbCount_ > 1 ? bitsFor(mbCount_ - 1) : 0;
        for (;;) {
            if (packet > 0) {
                // Stuffing (written anew), marker and packet header (copied).
                in_.get(8 - (uint32_t)(in_.pos % 8));
                const size_t at = in_.pos;
                size_t thrAt = 0;
                in_.get(markerBits());
                in_.get(mbnBits);
                // The quantizer starts afresh in a packet and does not carry over from the one
                // before.
                q = (int32_t)in_.get(L_.quantPrecision);
                if (in_.get(1)) {
                    while (in_.get(1)) {
                        if (in_.over) return fail(error, "header extension runs past the unit");
                    }
                    // Marker, time increment, marker and VOP type. The extension repeats the VOP
                    // header, so the threshold in it must be changed in the same way; the
                    // threshold and fcode from the VOP header stay in use.
                    in_.get(1 + L_.timeBits + 1 + 2);
                    thrAt = in_.pos;
                    in_.get(3);
                    if (type_ == 1) in_.get(3);
                }
                // thrAt is 0 when there is no extension; a real position is never 0, as the marker
                // comes before it.
                if (thrAt) copyWithThreshold({at, in_.pos}, thrAt);
                else copy({at, in_.pos});
            }
            stats_.packets += 1;
            stats_.packetList.push_back({vop_, type_, i});
            const uint32_t first = i;
            std::vector<MB> mbs;
            // The three parts must be read in stream order, and the packet is written after all of
            // them, since moved DC values change fields of the earlier partitions.
            if (!firstPartition(mbs, i, q, error) || !secondPartition(mbs, q, error) ||
                !readTexture(mbs, first, packet, error))
                return false;
            if (partitioned()) writePartitioned(mbs, first, packet);
            else writeCombined(mbs);
            stuffing();
            ++packet;
            if (!resyncAhead()) return true;  // the rest is the stuffing before the next start code
        }
    }

    bool readEvent(bool intra, TextureEvent& e, std::string& error) {
        // Also reads the sign bit, so it must be called once, directly after the code of the
        // event.
        auto meaning = [&](uint32_t sym) {
            if (intra) {
                // Packed as LAST in bit 10, RUN in bits 5 to 9 and LEVEL in bits 0 to 4: 0x421 is
                // last 1, run 1, level 1.
                const uint32_t w = g_mpeg4IntraMeaning[sym];
                e.last = (w >> 10) & 1;
                e.run = (w >> 5) & 31;
                e.value = (int32_t)(w & 31);
            } else {
                // Inter symbols from 58 on are last events and index their own half of the tables:
                // 60 is entry 2 there.
                e.last = sym >= 58;
                const uint32_t j = e.last ? sym - 58 : sym;
                e.run = g_interRun[e.last][j];
                e.value = g_interLevel[e.last][j];
            }
            if (in_.get(1)) e.value = -e.value;
        };
        const int64_t s = tables().tcoef.read(in_);
        if (s < 0) return fail(error, "bad TCOEF code");
        // Symbol 102 is the escape; all others are complete events.
        if (s != 102) {
            meaning((uint32_t)s);
            return true;
        }
        // A next bit of 0 is type 1, 10 is type 2 and 11 is type 3, so the second bit is read just
        // when the first is 1.
        const int type = in_.get(1) == 0 ? 1 : (in_.get(1) == 0 ? 2 : 3);
        if (type == 3) {
            e.last = in_.get(1);
            e.run = in_.get(6);
            in_.get(1);
            const int32_t v = (int32_t)in_.get(12);
            in_.get(1);
            // Twelve bits in two's complement: 4095 is -1. The value 2048 becomes -2048, which
            // readTexture refuses later.
            e.value = v > 2047 ? v - 4096 : v;
            return true;
        }
        // Types 1 and 2: a table event with its level or its run moved up.
        const int64_t s2 = tables().tcoef.read(in_);
        if (s2 < 0 || s2 >= 102) return fail(error, "bad TCOEF code after an escape");
        meaning((uint32_t)s2);
        // The sign is taken off first, because the tables raise the magnitude; -2 raised by 3 must
        // become -5, not 1.
        const int32_t sign = e.value < 0 ? -1 : 1;
        int32_t level = e.value * sign;
        if (type == 1) level += (intra ? g_lmaxIntra : g_lmaxInter)[e.last][e.run];
        else e.run += (uint32_t)(intra ? g_rmaxIntra : g_rmaxInter)[e.last][level & 31];
        e.value = level * sign;
        return true;
    }

    void writeEvent(const BlockPlace& place, const TextureEvent& e) {
        // The magnitude is at most 2047, as readTexture has checked, and the sign is sent apart
        // from it.
        const uint32_t level = (uint32_t)(e.value < 0 ? -e.value : e.value);
        const uint32_t sign = e.value < 0 ? 1 : 0;
        auto put = [&](const char* c) {
            for (; *c; ++c) out_.bit(*c == '1');
            out_.bit(sign);
            stats_.tableEvents += 1;
        };
        if (opt_.code) {
            // A code from the callback goes out in place of the table's and is not counted in the
            // row statistics; null falls through to the usual choice.
            if (const char* c = opt_.code(place, e)) return put(c);
        }
        const auto& rows = rowsByMeaning();
        const auto it = rows.find({place.intra ? 1 : 0, e.last, e.run, level});
        // An event without a row must be escaped; the callback can force the escape for one that
        // has a row.
        if (it != rows.end() && !(opt_.escape && opt_.escape(place, e))) {
            put(kRVLCTable[it->second].code);
            (place.intra ? stats_.intraRowUse : stats_.interRowUse)[it->second] += 1;
            return;
        }
        // Escape: "0000", 1, LAST, RUN, marker, LEVEL, marker, "0000", sign.
        out_.put(0, 4).bit(1).bit(e.last).put(e.run, 6).bit(1).put(level, 11).bit(1).put(0, 4).bit(sign);
        stats_.escapes += 1;
    }

    // These are references: the unit, the output, the layer and the options must outlive the
    // writer.
    Bits& in_;
    BitWriter& out_;
    const Layer& L_;
    const RVLCWriterOptions& opt_;
    RVLCWriterStats& stats_;
    uint32_t vop_;
    // fcode_ keeps 1 in an I-VOP, whose header does not carry one.
    uint32_t type_ = 0, thr_ = 0, fcode_ = 1, mbCount_ = 0;
    int32_t quant_ = 0;
};

}  // namespace

std::vector<std::vector<uint8_t>> splitUnits(const std::vector<uint8_t>& in) {
    std::vector<size_t> starts;
    // Written as k + 3 < size so that a short input cannot wrap the unsigned value, and so that
    // the byte after the prefix exists.
    for (size_t k = 0; k + 3 < in.size(); ++k)
        if (in[k] == 0 && in[k + 1] == 0 && in[k + 2] == 1) starts.push_back(k);
    std::vector<std::vector<uint8_t>> units;
    // A unit runs to the next start code, or to the end for the last one. Bytes before the first
    // start code belong to no unit.
    for (size_t u = 0; u < starts.size(); ++u)
        units.emplace_back(in.begin() + (ptrdiff_t)starts[u],
                           in.begin() + (ptrdiff_t)(u + 1 < starts.size() ? starts[u + 1] : in.size()));
    return units;
}

bool writeRVLCStream(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, const RVLCWriterOptions& options,
                     std::string& error, RVLCWriterStats* stats) {
    RVLCWriterStats local;
    // Counts are added to what the caller's statistics hold already; they are not cleared here.
    RVLCWriterStats& st = stats ? *stats : local;
    out.clear();
    // Checked first because splitUnits would silently drop bytes ahead of the first start code.
    if (in.size() < 4 || in[0] != 0 || in[1] != 0 || in[2] != 1) {
        error = "the stream does not begin with a start code";
        return false;
    }
    // Lives across the units, so the last layer header read applies to the VOPs after it.
    Layer layer;
    uint32_t vop = 0;
    for (const Bytes& unit : splitUnits(in)) {
        Bits b{unit.data(), unit.size(), 32};
        const uint8_t code = unit[3];
        Bytes written;
        // Video object layer start codes. On a failure here or below, `out` keeps the units
        // written so far.
        if (code >= 0x20 && code <= 0x2F) {
            if (!parseLayer(b, layer, error)) return false;
            written = rewriteLayer(unit, layer, options);
        } else if (code == 0xB6) {
            if (!layer.known) {
                error = "VOP before the layer header";
                return false;
            }
            BitWriter w;
            // The index also counts VOPs that are copied unchanged, so the numbers given to the
            // callbacks and in error texts follow the order of VOP units in the stream.
            VOPWriter v(b, w, layer, options, st, vop++);
            if (!v.run(error)) return false;
            written = w.bytes();
        } else {
            written = unit;
        }
        out.insert(out.end(), written.begin(), written.end());
    }
    return true;
}

}  // namespace m4v::test
