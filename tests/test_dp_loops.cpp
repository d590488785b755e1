// The data-partitioned loops against the ordinary ones: the test writer
// (tests/rvlc_writer.*) writes the macroblocks of the partitioned corpus
// streams again without partitions, with macroblock stuffing in the first
// partitions, and with overlapped motion compensation switched on, and each
// must decode exactly as its counterpart. Also a failed allocation of the
// partition arrays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "macroblock/dp_loop.h"
#include "macroblock/mb_access.h"
#include "tests/rvlc_writer.h"
#include "tests/test_dp_support.h"

namespace m4v {
namespace {

using dptest::Bytes;

using dptest::write;

test::RVLCWriterOptions combined() {
    test::RVLCWriterOptions o;
    o.coding = test::TextureCoding::Combined;
    return o;
}

// The partitioned intra loop transforms every block with the full inverse
// DCT; the ordinary one takes the DC-only transform for blocks without AC
// coefficients, whose samples differ a little. For the comparisons both
// loops get the full transform (of the DC alone) in that slot.
IDCTFn g_fullTransform = nullptr;
void dcOnlyByFullTransform(int16_t* block) {
    for (int k = 1; k < 64; ++k) block[k] = 0;
    g_fullTransform(block);
}
void fullTransformOnly(CVideoObjectDecoder& d) {
    g_fullTransform = d.dsp.idct;
    d.dsp.idctDC = dcOnlyByFullTransform;
}

const char* const kPartitioned[] = {"mpeg4_dp_i.m4v", "mpeg4_dp_p.m4v", "mpeg4_dp_p_mv4.m4v"};

TEST(DataPartitioning, DecodesAsTheSameMacroblocksWithoutPartitions) {
    for (const char* name : kPartitioned) {
        SCOPED_TRACE(name);
        const Bytes src = reliability::corpus(name);
        const Bytes plain = write(src, combined());
        const dptest::YUVStream a = dptest::decodeYUV(src, fullTransformOnly),
                                b = dptest::decodeYUV(plain, fullTransformOnly);
        ASSERT_EQ(a.pictures, 13u - (name == std::string("mpeg4_dp_i.m4v") ? 11u : 0u));
        EXPECT_EQ(b.pictures, a.pictures);
        EXPECT_TRUE(a.samples == b.samples);
        // The rewritten stream is the same stream to another decoder.
        if (dptest::ffmpegInstalled()) {
            EXPECT_TRUE(dptest::ffmpegYUV(src, ".m4v") == dptest::ffmpegYUV(plain, ".m4v"));
        }
    }
}

// Overlapped motion compensation needs the vectors of the right neighbour:
// the last macroblock of a packet is predicted again once the next packet's
// motion partition has given them, and then matches the ordinary loop, which
// reads one macroblock ahead.
TEST(DataPartitioning, OverlappedMotionCompensationAcrossPackets) {
    struct Stream {
        const char* name;
        uint32_t mbWidth;
    };
    uint32_t midRow = 0;  // packets of P-VOPs that begin inside a macroblock row
    for (const Stream& s : {Stream{"mpeg4_dp_p.m4v", 22}, Stream{"mpeg4_dp_p_mv4.m4v", 11}}) {
        SCOPED_TRACE(s.name);
        const Bytes src = reliability::corpus(s.name);
        test::RVLCWriterOptions partitioned;
        partitioned.enableOBMC = true;
        test::RVLCWriterOptions plain = combined();
        plain.enableOBMC = true;
        test::RVLCWriterStats st;
        const Bytes a = write(src, partitioned, &st), b = write(src, plain);
        for (const auto& p : st.packetList) midRow += p.type == 1 && p.firstMB % s.mbWidth != 0;
        const dptest::YUVStream da = dptest::decodeYUV(a, fullTransformOnly), db = dptest::decodeYUV(b, fullTransformOnly);
        EXPECT_EQ(da.pictures, 13u);
        EXPECT_TRUE(da.samples == db.samples);
        EXPECT_FALSE(da.samples == dptest::decodeYUV(src, fullTransformOnly).samples);  // the prediction did change
    }
    EXPECT_GT(midRow, 5u);
}

// Stuffing codes in the first partitions (before the first macroblock of a
// packet, before others, several in a row) are skipped.
TEST(DataPartitioning, MacroblockStuffingInPartitionsIsSkipped) {
    for (const char* name : kPartitioned) {
        SCOPED_TRACE(name);
        const Bytes src = reliability::corpus(name);
        test::RVLCWriterOptions stuffed;
        stuffed.stuffing = [](uint32_t vop, uint32_t mb) -> uint32_t { return (mb + vop) % 5 == 0 ? 1 + mb % 3 : 0; };
        test::RVLCWriterStats st;
        const Bytes withStuffing = write(src, stuffed, &st), without = write(src, {});
        EXPECT_GT(st.stuffing, 100u);
        EXPECT_TRUE(dptest::decodeYUV(withStuffing).samples == dptest::decodeYUV(without).samples);
        if (dptest::ffmpegInstalled()) {
            EXPECT_TRUE(dptest::ffmpegYUV(withStuffing, ".m4v") == dptest::ffmpegYUV(without, ".m4v"));
        }
    }
}

// Partitioned and reversible-VLC streams with bytes flipped, cut short or
// with their markers damaged decode to the end without reading outside
// their buffers (the sanitizer build checks that), and a decoder that has
// seen them decodes the intact stream as a new one does.
TEST(DataPartitioning, DamagedStreams) {
    const char* const names[] = {"mpeg4_dp_i.m4v", "mpeg4_dp_p.m4v", "mpeg4_dp_p_mv4.m4v", "mpeg4_dp_p_rvlc.m4v",
                                 "mpeg4_dp_rvlc_codes.m4v", "mpeg4_dp_b.m4v"};
    uint32_t rng = 12345;
    auto next = [&rng] { return rng = rng * 1664525u + 1013904223u; };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const Bytes src = reliability::corpus(name);
        const Bytes want = dptest::decodeYUV(src).samples;
        for (int seed = 0; seed < 24; ++seed) {
            Bytes b = src;
            const uint32_t flips = 1u << (seed % 6);
            for (uint32_t k = 0; k < flips; ++k) b[64 + next() % (b.size() - 64)] ^= uint8_t(1 + next() % 255);
            if (seed % 4 == 3) b.resize(b.size() * (seed + 1) / 25);
            // Afterwards the intact stream, from its first byte.
            Bytes both = b;
            both.insert(both.end(), src.begin(), src.end());
            const dptest::YUVStream d = dptest::decodeYUV(both);
            ASSERT_GE(d.samples.size(), want.size());
            EXPECT_TRUE(Bytes(d.samples.end() - (ptrdiff_t)want.size(), d.samples.end()) == want) << "seed " << seed;
        }
    }
}

// A decoder that has decoded a partitioned stream, with its partition
// arrays taken away and an allocator that fails from now on.
class PartitionArrays : public ::testing::Test {
protected:
    static void* failing(size_t) { return nullptr; }

    void decodeWithoutArrays(const char* name, void (*loop)(CVideoObjectDecoder&)) {
        s = open_mpeg4in_Video_stream();
        ASSERT_NE(s, nullptr);
        s->control(s, 0, M4V_CMD_SET_OPTIONS, nullptr, 0);
        s->control(s, 0, M4V_CMD_SET_OUTPUT_MODE, nullptr, 0);
        CVideoObjectDecoder& d = *contextOf(s)->decoder;
        const Bytes src = reliability::corpus(name);
        for (size_t pos = 0, idle = 0; pos < src.size() && idle < 64;) {
            const uint32_t used = s->feedData(s, src.data() + pos, uint32_t(src.size() - pos));
            pos += used;
            idle = used ? 0 : idle + 1;
        }
        ASSERT_NE(d.currentFrame, nullptr);
        ASSERT_NE(d.dpMCBPC, nullptr);
        CVideoFrame& f = *d.currentFrame;
        const CVideoPlane& y = *f.planes[SLOT_Y];
        const std::vector<uint8_t> before(y.data, y.data + size_t(y.rect.width) * size_t(y.rect.height()));
        freeAligned(d.alloc.freeFn, d.dpMCBPC);
        d.dpMCBPC = nullptr;
        const MallocFn saved = d.alloc.mallocFn;
        d.alloc.mallocFn = failing;
        d.errorFlags = 0;
        d.unitError = 0;
        d.skipCurrent = 0;
        d.vop.vop_coded = 1;
        loop(d);
        d.alloc.mallocFn = saved;
        EXPECT_NE(d.errorFlags & ERROR_OUT_OF_MEMORY, 0u);
        EXPECT_NE(d.unitError, 0u);
        EXPECT_EQ(d.dpMCBPC, nullptr);
        EXPECT_TRUE(std::vector<uint8_t>(y.data, y.data + before.size()) == before);  // nothing decoded
    }
    void TearDown() override {
        if (s) s->close(s);
    }
    StreamInterface* s = nullptr;
};

TEST_F(PartitionArrays, FailedAllocationIsAMemoryErrorOfTheIntraLoop) {
    decodeWithoutArrays("mpeg4_dp_i.m4v", decodeIntraVOPDataPartitioned);
}

TEST_F(PartitionArrays, FailedAllocationIsAMemoryErrorOfTheInterLoop) {
    decodeWithoutArrays("mpeg4_dp_p.m4v", decodeInterVOPDataPartitioned);
}

}  // namespace
}  // namespace m4v
