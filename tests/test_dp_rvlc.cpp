// Reversible VLC and data partitioning, with streams from the test writer
// (tests/rvlc_writer.*): its table, written in the layout of the standard's
// table, read through the decoder's tables; the streams it writes decoded
// exactly as their sources (all codes, all escapes, the same macroblocks
// without partitions, with macroblock stuffing, with overlapped motion
// compensation); the committed streams are the writer's output; and, when
// ffmpeg is installed, ffmpeg reads the writer's codes as the writer means
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/bitstream/vlc_tables.h"
#include "macroblock/mb_access.h"
#include "macroblock/rvlc.h"
#include "macroblock/texture.h"
#include "tests/bit_writer.h"
#include "tests/rvlc_writer.h"
#include "tests/test_dp_support.h"

namespace m4v {
namespace {

using dptest::Bytes;

Bytes corpusFile(const std::string& name) { return reliability::corpus(name); }

using dptest::write;

test::RVLCWriterOptions allEscapes() {
    test::RVLCWriterOptions o;
    o.escape = [](const test::BlockPlace&, const test::TextureEvent&) { return true; };
    return o;
}

// Every code of the table in intra blocks of the I-VOP and in inter blocks
// of the P-VOPs: the k-th coded block of each kind gets the event of row k
// (its sign alternating), ended by the event (1, 0, 1) when it has last 0.
test::RVLCWriterOptions everyCode() {
    struct Counts {
        uint32_t intra = 0, inter = 0;
    };
    auto counts = std::make_shared<Counts>();
    test::RVLCWriterOptions o;
    o.editBlock = [counts](const test::BlockPlace& p, std::vector<test::TextureEvent>& ev) {
        uint32_t& k = p.intra ? counts->intra : counts->inter;
        if (k >= test::RVLC_TABLE_ROWS || (p.intra && p.vop != 0)) return;
        const test::RVLCEventMeaning m = p.intra ? test::kRVLCTable[k].intra : test::kRVLCTable[k].inter;
        const int32_t sign = k % 2 ? -1 : 1;
        ev = {{m.last, m.run, sign * m.level}};
        if (!m.last) ev.push_back({1, 0, -sign});
        ++k;
    };
    return o;
}

const char* const kSources[] = {"mpeg4_dp_i", "mpeg4_dp_p", "mpeg4_dp_p_mv4", "mpeg4_dp_b", "mpeg4_dp_b_qpel"};

struct CommittedStream {
    const char* name;
    const char* source;
    test::RVLCWriterOptions (*options)();
};
const CommittedStream kCommitted[] = {
    {"mpeg4_dp_i_rvlc", "mpeg4_dp_i", [] { return test::RVLCWriterOptions{}; }},
    {"mpeg4_dp_p_rvlc", "mpeg4_dp_p", [] { return test::RVLCWriterOptions{}; }},
    {"mpeg4_dp_rvlc_codes", "mpeg4_dp_p", everyCode},
};

TEST(RVLCTable, DecoderReadsEveryCodeAsTheWriterMeansIt) {
    CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    for (int k = 0; k < test::RVLC_TABLE_ROWS; ++k) {
        const test::RVLCTableRow& row = test::kRVLCTable[k];
        for (int intra = 0; intra < 2; ++intra)
            for (uint32_t sign = 0; sign < 2; ++sign) {
                SCOPED_TRACE(::testing::Message() << "code " << row.code << (intra ? " intra" : " inter") << " sign "
                                                  << sign);
                test::BitWriter w;
                for (const char* c = row.code; *c; ++c) w.bit(*c == '1');
                w.bit(sign).put(0, 32);
                Bytes unit = w.bytes();
                initBitReader(d->bits, unit.data(), uint32_t(unit.size()));
                d->unitError = 0;
                const uint32_t s = intra ? decodeVLC(d->bits, d->tables->vlcRVLCIntra, vlcRVLCIntraBits, d->unitError)
                                         : decodeVLC(d->bits, d->tables->vlcRVLCInter, vlcRVLCInterBits, d->unitError);
                ASSERT_LT(s, uint32_t(RVLC_SYMBOLS));
                CoefEvent e;
                if (intra) lookupRVLCIntraCode(d->bits, s, e);
                else lookupRVLCInterCode(d->bits, s, e);
                const test::RVLCEventMeaning m = intra ? row.intra : row.inter;
                EXPECT_EQ(e.last, m.last);
                EXPECT_EQ(e.run, m.run);
                EXPECT_EQ((e.level ^ e.sign) - e.sign, sign ? -int32_t(m.level) : int32_t(m.level));
                EXPECT_EQ(d->bits.bitsConsumed(), std::strlen(row.code) + 1);
            }
    }
    destroyDecoder(d);
}

class RVLCBits : public ::testing::Test {
protected:
    void SetUp() override {
        d = createDecoder(nullptr, nullptr);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override { destroyDecoder(d); }
    void start(test::BitWriter& w) {
        w.put(0, 32);
        unit = w.bytes();
        initBitReader(d->bits, unit.data(), uint32_t(unit.size()));
        d->unitError = 0;
    }
    // The code of an event of the writer's table.
    static const char* codeOf(bool intra, uint32_t last, uint32_t run, uint32_t level) {
        for (const test::RVLCTableRow& r : test::kRVLCTable) {
            const test::RVLCEventMeaning m = intra ? r.intra : r.inter;
            if (m.last == last && m.run == run && m.level == level) return r.code;
        }
        return nullptr;
    }
    static void put(test::BitWriter& w, const char* code, uint32_t sign) {
        for (; *code; ++code) w.bit(*code == '1');
        w.bit(sign);
    }
    CVideoObjectDecoder* d = nullptr;
    Bytes unit;
};

// After "0000": a bit the forward reader does not use, LAST, RUN (6), a
// marker, LEVEL (11), a marker, "0000" again and the sign.
TEST_F(RVLCBits, EscapeIsThirtyBitsEndedByTheEscapeCodeAndTheSign) {
    struct Case {
        uint32_t fifth, last, run, level, trailing, sign;
        bool error;
    };
    const Case cases[] = {
        {1, 1, 5, 2047, 0, 1, false},
        {0, 0, 63, 1, 0, 0, false},  // the fifth bit is not checked
        {1, 0, 0, 300, 0, 0, false},
        {1, 0, 0, 3, 1, 0, true},    // trailing code "0001"
        {1, 1, 2, 3, 8, 1, true},    // trailing code "1000"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "run " << c.run << " level " << c.level << " trailing " << c.trailing);
        test::BitWriter w;
        w.put(0, 4).bit(c.fifth).bit(c.last).put(c.run, 6).bit(1).put(c.level, 11).bit(1).put(c.trailing, 4).bit(c.sign);
        start(w);
        CoefEvent e;
        decodeRVLCInterCoefficient(bitContext(*d), e);
        EXPECT_EQ(d->bits.bitsConsumed(), 30u);
        EXPECT_EQ(d->unitError != 0, c.error);
        if (c.error) continue;
        EXPECT_EQ(e.last, int32_t(c.last));
        EXPECT_EQ(e.run, int32_t(c.run));
        EXPECT_EQ((e.level ^ e.sign) - e.sign, c.sign ? -int32_t(c.level) : int32_t(c.level));
    }
}

TEST_F(RVLCBits, IntraBlockFromItsStartIndex) {
    // DC coded with the AC events: a first run of 2 leaves the DC level 0.
    test::BitWriter w;
    put(w, codeOf(true, 0, 2, 5), 1);
    put(w, codeOf(true, 1, 1, 1), 0);
    start(w);
    int16_t block[64];
    for (int16_t& v : block) v = 77;  // whatever the block held
    decodeRVLCIntraCoefficients(bitContext(*d), block, 0, g_zigzagScan);
    EXPECT_EQ(d->unitError, 0u);
    for (int i = 0; i < 64; ++i) {
        const int16_t want = i == 2 ? -5 : (i == 4 ? 1 : 0);
        EXPECT_EQ(block[g_zigzagScan[i]], want) << "scan index " << i;
    }
    // From index 1 (the DC decoded apart), an event that would pass 63.
    test::BitWriter over;
    put(over, codeOf(true, 0, 19, 1), 0);  // index 20
    put(over, codeOf(true, 0, 19, 1), 0);  // 40
    put(over, codeOf(true, 0, 19, 1), 0);  // 60
    put(over, codeOf(true, 1, 3, 1), 0);   // 64: past the block
    start(over);
    decodeRVLCIntraCoefficients(bitContext(*d), block, 1, g_zigzagScan);
    EXPECT_NE(d->unitError, 0u);
}

// The texture written with the table's codes, and with the escape for every
// event, decodes to the source's pictures.
TEST(RVLCStreams, DecodeAsTheirSource) {
    for (const char* name : kSources) {
        SCOPED_TRACE(name);
        const Bytes src = corpusFile(std::string(name) + ".m4v");
        test::RVLCWriterStats st;
        const Bytes table = write(src, {}, &st);
        const Bytes escaped = write(src, allEscapes());
        EXPECT_GT(st.tableEvents, 10 * st.escapes);
        const dptest::YUVStream want = dptest::decodeYUV(src);
        ASSERT_GT(want.pictures, 1u);
        EXPECT_TRUE(dptest::decodeYUV(table).samples == want.samples);
        EXPECT_TRUE(dptest::decodeYUV(escaped).samples == want.samples);
    }
}

// With intra_dc_vlc_thr 7 every intra DC is the first event of its block
// (a zero DC a longer first run, a block of the DC alone a coded block), and
// the DC partitions hold none. Checked against the decode of the source only:
// ffmpeg reads DC values in the DC partitions whatever intra_dc_vlc_thr says.
TEST(RVLCStreams, DCValuesWithTheACEvents) {
    test::RVLCWriterOptions o;
    o.dcWithAC = true;
    for (const char* name : kSources) {
        SCOPED_TRACE(name);
        const Bytes src = corpusFile(std::string(name) + ".m4v");
        test::RVLCWriterStats st, plain;
        const Bytes moved = write(src, o, &st);
        write(src, {}, &plain);
        EXPECT_GT(st.blocks, plain.blocks);  // blocks of the DC alone are coded now
        const dptest::YUVStream a = dptest::decodeYUV(moved);
        EXPECT_GT(a.pictures, 1u);
        EXPECT_TRUE(a.samples == dptest::decodeYUV(src).samples);
    }
}

TEST(RVLCStreams, EveryCodeInIntraAndInterBlocks) {
    const Bytes src = corpusFile("mpeg4_dp_p.m4v");
    test::RVLCWriterStats st;
    const Bytes table = write(src, everyCode(), &st);
    for (int k = 0; k < test::RVLC_TABLE_ROWS; ++k) {
        EXPECT_GT(st.intraRowUse[k], 0u) << "intra row " << k;
        EXPECT_GT(st.interRowUse[k], 0u) << "inter row " << k;
    }
    test::RVLCWriterOptions esc = everyCode();
    esc.escape = [](const test::BlockPlace&, const test::TextureEvent&) { return true; };
    const dptest::YUVStream a = dptest::decodeYUV(table), b = dptest::decodeYUV(write(src, esc));
    EXPECT_EQ(a.pictures, 13u);
    EXPECT_TRUE(a.samples == b.samples);
}

// The committed streams are what the writer makes of their sources; with
// M4VDEC_WRITE_RVLC_STREAMS set they are written again.
TEST(RVLCStreams, CommittedStreamsAreTheWritersOutput) {
    const bool rewrite = std::getenv("M4VDEC_WRITE_RVLC_STREAMS") != nullptr;
    for (const CommittedStream& c : kCommitted) {
        SCOPED_TRACE(c.name);
        const Bytes out = write(corpusFile(std::string(c.source) + ".m4v"), c.options());
        const std::string file = std::string(c.name) + ".m4v";
        if (rewrite) {
            FILE* f = std::fopen(reliability::sourcePath("streams/" + file).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(out.data(), 1, out.size(), f);
            std::fclose(f);
        }
        EXPECT_TRUE(corpusFile(file) == out) << "rewrite with M4VDEC_WRITE_RVLC_STREAMS=1";
    }
}

// ffmpeg reads the writer's codes as the writer means them: the table's codes
// decode as the escapes do, and as the source's ordinary VLC.
TEST(RVLCStreams, FFmpegReadsTheWritersCodes) {
    if (!dptest::ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
    for (const char* name : kSources) {
        SCOPED_TRACE(name);
        const Bytes src = corpusFile(std::string(name) + ".m4v");
        const Bytes want = dptest::ffmpegYUV(src, ".m4v");
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(dptest::ffmpegYUV(write(src, {}), ".m4v") == want);
        EXPECT_TRUE(dptest::ffmpegYUV(write(src, allEscapes()), ".m4v") == want);
    }
    const Bytes src = corpusFile("mpeg4_dp_p.m4v");
    test::RVLCWriterOptions esc = everyCode();
    esc.escape = [](const test::BlockPlace&, const test::TextureEvent&) { return true; };
    const Bytes codes = dptest::ffmpegYUV(write(src, everyCode()), ".m4v");
    ASSERT_FALSE(codes.empty());
    EXPECT_TRUE(codes == dptest::ffmpegYUV(write(src, esc), ".m4v"));
}

}  // namespace
}  // namespace m4v
