// The interlaced streams against ffmpeg with the decoder's by-design
// differences computed ffmpeg's way through test hooks: then they come as
// close as the progressive streams do, so the design's rules are the only
// differences and a fault anywhere else in field prediction shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/test_dp_support.h"

namespace m4v {
namespace {

using dptest::Bytes;

// ffmpeg's integer inverse DCT rounds as ours does but for a few samples;
// its default one departs from ours by a level in a large share of them.
constexpr const char* kPeerTransform = "-idct int";

// Largest absolute sample difference and the worst luma PSNR of a's
// pictures against b's.
struct Closeness {
    int largest = 0;
    double worstLuma = INFINITY;
};
Closeness closeness(const dptest::YUVStream& a, const Bytes& b) {
    Closeness c;
    const size_t size = a.pictureSize(), luma = size_t(a.width) * a.height;
    if (a.samples.size() != b.size() || size == 0) return {256, -1};
    for (size_t at = 0; at < b.size(); at += size) {
        double sse = 0;
        for (size_t i = 0; i < size; ++i) {
            const int d = std::abs(int(a.samples[at + i]) - int(b[at + i]));
            if (d > c.largest) c.largest = d;
            if (i < luma) sse += double(d) * d;
        }
        if (sse > 0) c.worstLuma = std::min(c.worstLuma, 10 * std::log10(255.0 * 255.0 * double(luma) / sse));
    }
    return c;
}

// B-VOP streams: ffmpeg's pictures come in display order.
void displayOrder(CVideoObjectDecoder& d) { d.outputOrder = 0; }
void fieldDirectInFieldLines(CVideoObjectDecoder& d) {
    displayOrder(d);
    d.fieldDirectInFieldLines = 1;
}

TEST(InterlacedAgainstFFmpeg, FieldDirectModeIsTheOnlyDifferenceOfFieldBVOPs) {
    if (!dptest::ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
    // With ffmpeg's rule the pictures come within 2 levels of ffmpeg's, as
    // close as the progressive B-VOP streams (2 or 3 levels); the luma
    // floors sit just under what is measured (72.93 and 69.43 dB).
    const struct {
        const char* name;
        double lumaFloor;
    } streams[] = {{"mpeg4_il_b.m4v", 72.8}, {"mpeg4_il_cif.m4v", 69.3}};
    for (const auto& s : streams) {
        const char* name = s.name;
        SCOPED_TRACE(name);
        const Bytes stream = reliability::corpus(name);
        const Bytes ref = dptest::ffmpegYUV(stream, ".m4v", kPeerTransform);
        const Closeness ours = closeness(dptest::decodeYUV(stream, displayOrder), ref);
        const Closeness peer = closeness(dptest::decodeYUV(stream, fieldDirectInFieldLines), ref);
        std::printf("%-18s largest difference %d (luma %.2f dB), in field lines %d (luma %.2f dB)\n", name,
                    ours.largest, ours.worstLuma, peer.largest, peer.worstLuma);
        EXPECT_LE(peer.largest, 2);
        EXPECT_GE(peer.worstLuma, s.lumaFloor);
        EXPECT_GT(ours.largest, 50);  // the design's rule makes a difference here
    }
}

void inPeerUnits(CVideoObjectDecoder& d) {
    fieldDirectInFieldLines(d);
    d.fieldQuarterSample = 1;
    d.frameDirectInBlocks = 1;
}

TEST(InterlacedAgainstFFmpeg, QuarterSampleFieldAndDirectPredictionAreTheOtherDifferences) {
    if (!dptest::ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
    // By design field prediction in half samples, also in quarter-sample
    // layers, and frame direct mode of a macroblock whose co-located one has
    // one vector as one 16x16 prediction; ffmpeg predicts each field in
    // quarter samples (two 8x8 blocks of its lines) and such a direct
    // macroblock as four 8x8 blocks (the blocks' filters differ from the
    // 16x16 one at their inner edges). With its rules every picture comes
    // within 2 levels (luma 71.99 dB at worst).
    const Bytes stream = reliability::corpus("mpeg4_il_qpel.m4v");
    const Bytes ref = dptest::ffmpegYUV(stream, ".m4v", kPeerTransform);
    const Closeness ours = closeness(dptest::decodeYUV(stream, displayOrder), ref);
    const Closeness peer = closeness(dptest::decodeYUV(stream, inPeerUnits), ref);
    std::printf("mpeg4_il_qpel      largest difference %d (luma %.2f dB), ffmpeg's way %d (luma %.2f dB)\n",
                ours.largest, ours.worstLuma, peer.largest, peer.worstLuma);
    EXPECT_LE(peer.largest, 2);
    EXPECT_GE(peer.worstLuma, 71.9);
    EXPECT_GT(ours.largest, 200);
}

}  // namespace
}  // namespace m4v
