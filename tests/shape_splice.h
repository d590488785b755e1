// The splice tool of the shaped-loop tests: a rectangular MPEG-4 stream
// rewritten as the stream of a layer with binary shape whose every
// macroblock is opaque. The rectangular decode reports (through the
// macroblock layer's syntax hook) where each VOP body, video packet and
// macroblock starts; the tool writes the VOP header's shape fields, the
// opaque bab_type before each macroblock (or first-partition entry) and new
// stuffing before every resync marker and start code. Decoded with the
// layer taken as binary-shaped, the spliced stream must give the same
// pictures.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "macroblock/vop_body.h"
#include "shape/shape_tables.h"
#include "tests/bit_writer.h"
#include "tests/shape_harness.h"
#include "tests/test_dp_support.h"

namespace m4v::splice {

using Bytes = std::vector<uint8_t>;

// What the rectangular decode of one VOP reported.
struct VOPSyntax {
    Bytes unit;  // the unit as the reader saw it
    uint32_t type = 0, coded = 0, timeBits = 0, width = 0, height = 0, mbWidth = 0;
    uint32_t body = 0;
    struct Event {
        uint32_t kind, mb, bit;
    };
    std::vector<Event> events;  // packets and macroblocks in bitstream order
};

struct Recorder {
    CVideoObjectDecoder* d = nullptr;
    std::vector<VOPSyntax> vops;
    static void hook(void* context, uint32_t event, uint32_t mb, uint32_t bit) {
        Recorder& r = *static_cast<Recorder*>(context);
        const CVideoObjectDecoder& d = *r.d;
        if (event == SYNTAX_VOP_BODY) {
            VOPSyntax v;
            v.unit.assign(d.bits.base, d.bits.end);
            v.type = d.vop.vop_coding_type;
            v.coded = d.vop.vop_coded;
            v.timeBits = d.timeIncrementBits;
            v.width = d.layerWidth;
            v.height = d.layerHeight;
            v.mbWidth = d.mbWidth;
            v.body = bit;
            r.vops.push_back(std::move(v));
            return;
        }
        if (!r.vops.empty()) r.vops.back().events.push_back({event, mb, bit});
    }
};

// The rectangular decode of `stream` and what it reported of every VOP.
inline dptest::YUVStream decodeRecording(const Bytes& stream, std::vector<VOPSyntax>& vops) {
    Recorder r;
    dptest::YUVStream out = dptest::decodeYUV(stream, [&](CVideoObjectDecoder& d) {
        r.d = &d;
        d.syntaxHook = Recorder::hook;
        d.syntaxHookContext = &r;
    });
    vops = std::move(r.vops);
    return out;
}

class BitCopier {
public:
    explicit BitCopier(const Bytes& in) : in_(in) {}
    uint32_t bit(uint32_t at) const { return (in_[at / 8] >> (7 - at % 8)) & 1; }
    void copyTo(uint32_t end) {
        for (; pos_ < end; ++pos_) out_.bit(bit(pos_));
    }
    // Stuffing of the output up to its next byte boundary, for the original
    // stuffing at the current position.
    void restuff() {
        EXPECT_EQ(bit(pos_), 0u) << "stuffing at bit " << pos_;
        out_.bit(0);
        while (out_.bitCount() % 8) out_.bit(1);
        pos_ = (pos_ / 8 + 1) * 8;
    }
    uint32_t pos_ = 0;
    test::BitWriter out_;

private:
    const Bytes& in_;
};

struct Options {
    bool intraShapeInPB = false;  // vop_shape_coding_type 0: intra codes in P- and B-VOPs
};

// The code of an opaque bab_type in intra shape coding, for macroblock n of
// a row of w macroblocks in a packet from macroblock `first` on (every
// earlier macroblock opaque).
inline void putIntraOpaque(test::BitWriter& w, int64_t n, int64_t width, int64_t first) {
    const ShapeNeighbourAvailability a = shapetest::packetNeighbours(n, width, first);
    const int context = 27 * a.aboveLeft + 9 * a.above + 3 * a.aboveRight + a.left;
    const uint8_t code = g_intraBabTypeCodes[3 * context + 1];
    if (code == 0) w.put(1, 1);
    else if (code == 2) w.put(1, 2);
    else w.put(1, 3);
}

inline Bytes spliceVOP(const Bytes& payload, const VOPSyntax& v, const Options& o) {
    BitCopier c(payload);
    if (!v.coded) return payload;
    // The header up to vop_coded (and vop_rounding_type): type, time, markers.
    uint32_t p = 2;
    while (c.bit(p)) ++p;
    p += 1 + 1 + v.timeBits + 1 + 1;
    if (v.type == 1 || v.type == 3) p += 1;
    c.copyTo(p);
    test::BitWriter& w = c.out_;
    w.put(v.width, 13).put(1, 1).put(v.height, 13).put(1, 1).put(0, 13).put(1, 1).put(0, 13).put(1, 1);
    w.put(1, 1);  // change_conv_ratio_disable
    w.put(0, 1);  // vop_constant_alpha
    c.copyTo(v.body);
    const bool intra = v.type == 0 || o.intraShapeInPB;
    if (v.type != 0) w.put(o.intraShapeInPB ? 0 : 1, 1);  // vop_shape_coding_type
    // The packet's first macroblock as its header gives it, which shape
    // decoding takes for the neighbours' availability (the rectangular loops
    // go on in raster order: ffmpeg numbers a B-VOP packet that begins with
    // skipped macroblocks by its first coded one).
    int64_t first = 0;
    uint32_t last = v.body;
    for (const VOPSyntax::Event& e : v.events) {
        EXPECT_GE(e.bit, last);
        last = e.bit;
        c.copyTo(e.bit);
        if (e.kind == SYNTAX_PACKET) {
            c.restuff();
            first = e.mb;
            continue;
        }
        if (intra) putIntraOpaque(w, e.mb, v.mbWidth, first);
        else w.put(1, 3);  // "001": opaque after an opaque co-located macroblock
    }
    // The stuffing before the next start code: the last zero bit on.
    uint32_t end = 8 * uint32_t(payload.size());
    while (end > 0 && c.bit(end - 1)) --end;
    EXPECT_GT(end, last);
    c.copyTo(end - 1);
    c.restuff();
    return w.bytes();
}

// The spliced stream: every VOP unit rewritten with what its decode reported.
inline Bytes splice(const Bytes& s, const std::vector<VOPSyntax>& vops, const Options& o = {}) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
    Bytes out(s.begin(), s.begin() + (starts.empty() ? s.size() : starts[0]));
    size_t vop = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t at = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        out.insert(out.end(), s.begin() + at, s.begin() + at + 4);
        Bytes payload(s.begin() + at + 4, s.begin() + end);
        if (s[at + 3] == 0xB6 && vop < vops.size()) {
            const VOPSyntax& v = vops[vop++];
            EXPECT_TRUE(v.unit.size() >= payload.size() && std::equal(payload.begin(), payload.end(), v.unit.begin()))
                << "VOP " << vop - 1;
            payload = spliceVOP(payload, v, o);
        }
        out.insert(out.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(vop, vops.size());
    return out;
}

// ffmpeg's MPEG-4 encode of the test source with extra options; empty when
// ffmpeg is missing.
inline Bytes encode(const std::string& size, const std::string& options) {
    if (!dptest::ffmpegInstalled()) return {};
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel quiet -f lavfi -i testsrc2=s=" + size +
                                ":r=25 -frames:v 12 -c:v mpeg4 -qscale:v 4 -g 12 " + options + " -f m4v - 2>/dev/null";
    return dptest::commandOutput(command);
}

}  // namespace m4v::splice
