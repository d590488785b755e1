// The shaped macroblock loops against the rectangular ones: ffmpeg's
// streams with an opaque shape spliced into every VOP (tests/shape_splice.h),
// decoded with the layer taken as binary-shaped, give the rectangular
// decode's pictures byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rvlc_writer.h"
#include "tests/shape_splice.h"

namespace m4v {
namespace {

using splice::Bytes;

// The encode as it is, or the partitioned encode written again with OBMC
// on: without partitions, or partitioned with the reversible VLC.
enum class Rewrite { None, CombinedOBMC, ReversibleOBMC };

struct Case {
    const char* size;
    const char* options;
    Rewrite rewrite;
    splice::Options splice;
    const char* corpus = nullptr;  // a corpus stream instead of the encode
};

struct Outcome {
    dptest::YUVStream rectangular, shaped;
    size_t vops = 0, macroblocksReported = 0, shapedBodies = 0;
};

Outcome run(const Bytes& stream, const splice::Options& o) {
    Outcome out;
    std::vector<splice::VOPSyntax> vops;
    out.rectangular = splice::decodeRecording(stream, vops);
    out.vops = vops.size();
    const Bytes spliced = splice::splice(stream, vops, o);
    splice::Recorder r;
    out.shaped = dptest::decodeYUV(spliced, [&](CVideoObjectDecoder& d) {
        d.shape.layerOverride = 1;
        r.d = &d;
        d.syntaxHook = splice::Recorder::hook;
        d.syntaxHookContext = &r;
    });
    out.shapedBodies = r.vops.size();
    for (const splice::VOPSyntax& v : r.vops)
        for (const splice::VOPSyntax::Event& e : v.events) out.macroblocksReported += e.kind == SYNTAX_MACROBLOCK;
    return out;
}

void expectSamePictures(const Outcome& o) {
    ASSERT_GT(o.rectangular.pictures, 0u);
    EXPECT_EQ(o.shaped.pictures, o.rectangular.pictures);
    EXPECT_EQ(o.shaped.width, o.rectangular.width);
    // Every VOP went through the shaped loops, which report nothing of
    // their macroblocks.
    EXPECT_EQ(o.shapedBodies, o.vops);
    EXPECT_EQ(o.macroblocksReported, 0u);
    if (o.shaped.samples == o.rectangular.samples) return;
    const size_t size = o.rectangular.pictureSize();
    for (size_t at = 0; at < o.rectangular.samples.size() && at < o.shaped.samples.size(); ++at)
        if (o.rectangular.samples[at] != o.shaped.samples[at]) {
            ADD_FAILURE() << "first difference in picture " << at / size << " at sample " << at % size;
            return;
        }
    ADD_FAILURE() << "different lengths";
}

void runCases(const std::vector<Case>& cases) {
    if (!dptest::ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.options + " " + (c.corpus ? c.corpus : ""));
        Bytes stream = c.corpus ? reliability::corpus(c.corpus) : splice::encode(c.size, c.options);
        ASSERT_FALSE(stream.empty());
        if (c.rewrite != Rewrite::None) {
            test::RVLCWriterOptions w;
            w.coding = c.rewrite == Rewrite::CombinedOBMC ? test::TextureCoding::Combined : test::TextureCoding::Reversible;
            w.enableOBMC = true;
            stream = dptest::write(stream, w);
        }
        expectSamePictures(run(stream, c.splice));
    }
}

TEST(ShapeSplice, IntraPredictedAndBidirectionalVOPs) {
    const splice::Options intraShape{.intraShapeInPB = true};
    runCases({
        {"176x144", "-bf 2", Rewrite::None, {}},
        {"176x144", "-bf 2", Rewrite::None, intraShape},
        {"176x144", "-bf 0", Rewrite::None, {}},
        {"176x144", "-bf 2 -flags +mv4", Rewrite::None, {}},
        {"176x144", "-bf 2 -flags +qpel", Rewrite::None, {}},
        {"176x144", "-bf 2 -ps 400", Rewrite::None, {}},
        {"168x120", "-bf 2", Rewrite::None, {}},
        {"176x144", "-bf 2 -data_partitioning 1 -ps 400", Rewrite::CombinedOBMC, {}},
        {"176x144", "-bf 2 -data_partitioning 1 -ps 400", Rewrite::None, {}},
        {"176x144", "-bf 2 -data_partitioning 1 -ps 400", Rewrite::None, intraShape},
        // packets that end inside a macroblock row
        {"", "", Rewrite::ReversibleOBMC, {}, "mpeg4_dp_p.m4v"},
        {"", "", Rewrite::ReversibleOBMC, {}, "mpeg4_dp_p_mv4.m4v"},
        {"720x576", "-bf 2 -flags +ildct+ilme -top 1", Rewrite::None, {}},
    });
}

}  // namespace
}  // namespace m4v
