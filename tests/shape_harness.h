// A decoder set up for the binary shape tests: the layer state the test
// writes, the frame store of that layer, a current and a reference picture
// (BY planes and records the test fills), the reader on the test writer's
// bytes, and probability tables of the tests handed to the decoder; the
// bab_type code words and the neighbourhood the test encoder codes against.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/memory/frame_store.h"
#include "decoder/dispatch.h"
#include "decoder/pool.h"
#include "macroblock/mb_records.h"
#include "shape/mb_shape.h"
#include "tests/bit_writer.h"
#include "tests/cae_encoder.h"

namespace m4v::shapetest {

class ShapeHarness {
public:
    // A layer of width x height samples with the given video_object_layer_shape.
    ShapeHarness(int width, int height, uint32_t layerShape = 1, uint32_t tableSeed = 1)
        : tables(test::makeTestCAETables(tableSeed)) {
        d = createDecoder(nullptr, nullptr);
        if (!d) return;
        setLayerShape(d->vol, layerShape);
        d->layerWidth = width;
        d->layerHeight = height;
        if (allocateFrameStore(*d) != 0) return;
        for (CVideoFrame** f : {&current, &reference}) {
            *f = createFrame(d->alloc, d->vol.shapeMode, d->paddedLumaRect);
            if (!*f || !allocateFrameMBData(*d, **f)) return;
        }
        probabilities = {tables.intra.data(), tables.inter.data(), true};
        d->shape.probabilities = &probabilities;
        d->currentFrame = current;
        d->forwardRef = d->backwardRef = reference;
        ready = true;
    }
    ~ShapeHarness() {
        destroyFrame(current);
        destroyFrame(reference);
        if (d) destroyDecoder(d);
    }
    ShapeHarness(const ShapeHarness&) = delete;
    ShapeHarness& operator=(const ShapeHarness&) = delete;

    // The BY sample (x, y) of a picture, in the layer's coordinates.
    uint8_t* by(CVideoFrame* f, int x, int y) const {
        return f->planeData[SLOT_BY] + d->lumaOrigin + int64_t(y) * d->lumaStride + x;
    }
    MBRecord& record(CVideoFrame* f, uint32_t col, uint32_t row) const {
        return f->mbRecords[row * d->mbWidth + col];
    }
    // Starts the reader on the writer's bits, followed by zero bytes.
    void start(const test::BitWriter& w) {
        unit = w.bytes();
        unit.resize(unit.size() + 8, 0);
        initBitReader(d->bits, unit.data(), uint32_t(unit.size()));
        d->unitError = 0;
    }
    uint32_t consumed() const { return d->bits.bitsConsumed(); }

    CVideoObjectDecoder* d = nullptr;
    CVideoFrame* current = nullptr;
    CVideoFrame* reference = nullptr;
    test::TestCAETables tables;
    CAEProbabilities probabilities{};
    std::vector<uint8_t> unit;
    bool ready = false;
};

// Writes a code word given as a string of '0' and '1'.
inline void putCode(test::BitWriter& w, const std::string& code) {
    for (char c : code) w.bit(c == '1');
}

// The intra code words by context, types listed in the order of their code
// words 1, 01, 001.
inline const char* const kIntraOrders[81] = {
    "TIO", "IOT", "ITO", "TIO", "TOI", "TOI", "TIO", "TOI", "ITO", "IOT", "TOI", "TOI", "IOT", "TOI",
    "OTI", "IOT", "TOI", "TOI", "ITO", "TOI", "IOT", "ITO", "TOI", "IOT", "ITO", "IOT", "IOT", "TOI",
    "TOI", "TOI", "TOI", "TOI", "TOI", "TOI", "TOI", "IOT", "TOI", "IOT", "IOT", "TOI", "OIT", "IOT",
    "TOI", "OIT", "IOT", "TOI", "IOT", "ITO", "TOI", "IOT", "ITO", "TIO", "OIT", "ITO", "TIO", "ITO",
    "ITO", "TOI", "TOI", "TOI", "TOI", "TOI", "ITO", "TOI", "IOT", "IOT", "ITO", "OIT", "OIT", "ITO",
    "OIT", "IOT", "TIO", "IOT", "ITO", "ITO", "OIT", "IOT", "TIO", "OIT", "IOT",
};

// The intra code word of bab_type `type` (0..2) in intra context `context` (0..80).
inline std::string intraCode(int context, int32_t type) {
    static const char* const words[3] = {"1", "01", "001"};
    const char letter = "TOI"[type];
    for (int rank = 0; rank < 3; ++rank)
        if (kIntraOrders[context][rank] == letter) return words[rank];
    return "";
}

// The inter code words: rows by co-located bab_type, columns by the
// decoded one.
inline const char* const kInterCodes[7][7] = {
    {"1", "000001", "01", "0000001", "00001", "0001", "001"},
    {"000001", "001", "01", "0000001", "00001", "1", "0001"},
    {"0001", "00001", "1", "000001", "010", "011", "001"},
    {"00001", "000001", "001", "11", "10", "01", "0001"},
    {"00001", "000001", "01", "10", "11", "001", "0001"},
    {"00001", "000001", "0001", "0010", "0011", "1", "01"},
    {"00001", "000001", "001", "0000001", "0001", "01", "1"},
};

// The neighbourhood of the macroblock at (x0, y0) of picture f as the
// encoder sees it.
inline test::ShapeNeighbourhood neighbourhoodOf(const ShapeHarness& h, CVideoFrame* f, int x0, int y0,
                                                const ShapeNeighbourAvailability& a) {
    test::ShapeNeighbourhood nb;
    for (int y = -2; y < 18; ++y)
        for (int x = -2; x < 18; ++x) nb.at(x, y) = *h.by(f, x0 + x, y0 + y) != 0;
    nb.left = a.left;
    nb.above = a.above;
    nb.aboveRight = a.aboveRight;
    nb.aboveLeft = a.aboveLeft;
    return nb;
}

// Which neighbours of macroblock n (in a row of `width` macroblocks) the
// shape of a packet from macroblock `first` on may use.
inline ShapeNeighbourAvailability packetNeighbours(int64_t n, int64_t width, int64_t first) {
    const int64_t col = n % width;
    return {
        .left = !(n <= first || col == 0),
        .above = !(n - width < first),
        .aboveRight = !(n - width + 1 < first || col == width - 1),
        .aboveLeft = !(n - width - 1 < first || col == 0),
    };
}

// The intra bab_type context of macroblock n from the bab_types of the
// macroblocks before it (`types`, rows of `width`) that a packet from
// macroblock `first` on lets it see; inter types count as transparent.
inline int intraContext(const int32_t* types, int64_t n, int64_t width, int64_t first) {
    const ShapeNeighbourAvailability a = packetNeighbours(n, width, first);
    auto digit = [&](bool available, int64_t m) { return available && types[m] <= BAB_INTRA_CAE ? int(types[m]) : 0; };
    return 27 * digit(a.aboveLeft, n - width - 1) + 9 * digit(a.above, n - width) +
           3 * digit(a.aboveRight, n - width + 1) + digit(a.left, n - 1);
}

// A video packet header: stuffing to the byte boundary, the resync marker
// of `markerBits` bits, macroblock_number `mb` in `mbBits` bits, quant_scale
// (5 bits, none when `quant` < 0), no header extension.
inline void putPacketHeader(test::BitWriter& w, uint32_t markerBits, uint32_t mbBits, uint32_t mb, int quant) {
    w.bit(0);
    while (w.bitCount() % 8) w.bit(1);
    w.put(1, markerBits).put(mb, mbBits);
    if (quant >= 0) w.put(uint32_t(quant), 5);
    w.bit(0);
}

}  // namespace m4v::shapetest
