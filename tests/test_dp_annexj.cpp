// In-loop deblocking of H.263 pictures in the deblocking filter mode (Annex
// J): the corpus streams made with the filter decode close to ffmpeg's
// pictures, and clearly further from them with the filter turned off by the
// decoder's test hook; streams without the mode do not change with the hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/test_dp_support.h"

namespace m4v {
namespace {

using dptest::Bytes;

struct LoopStream {
    const char* name;
    double floor;  // dB, just under what is measured with the filter
};
// Made by ffmpeg's h263p encoder with -flags +loop (h263p_loop_all also
// with unrestricted vectors, the alternative inter VLC and advanced intra
// coding); the floors are those of streams/floors.tsv.
const LoopStream kLoopStreams[] = {
    {"h263p_loop_i", 71.1},
    {"h263p_loop", 63.9},
    {"h263p_loop_all", 62.9},
    {"h263p_loop_q31", 63.1},
};

void filterOff(CVideoObjectDecoder& d) { d.deblockingOff = 1; }

TEST(InLoopDeblocking, CloseToFFmpegAndClearlyFurtherWithoutTheFilter) {
    if (!dptest::ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
    for (const LoopStream& s : kLoopStreams) {
        SCOPED_TRACE(s.name);
        const Bytes stream = reliability::corpus(std::string(s.name) + ".263");
        const Bytes ref = dptest::ffmpegYUV(stream, ".263");
        const dptest::YUVStream on = dptest::decodeYUV(stream), off = dptest::decodeYUV(stream, filterOff);
        ASSERT_GT(on.pictures, 0u);
        const double withFilter = dptest::worstPSNR(on.samples, ref, on.pictureSize());
        const double without = dptest::worstPSNR(off.samples, ref, off.pictureSize());
        std::printf("%-16s worst picture %.2f dB with the filter, %.2f dB without\n", s.name, withFilter, without);
        EXPECT_GE(withFilter, s.floor);
        // Every picture without the filter is further off than the worst
        // picture with it, by a margin no rounding difference explains.
        EXPECT_LT(without, withFilter - 15.0) << "with the filter " << withFilter << " dB, without " << without;
    }
}

TEST(InLoopDeblocking, HookChangesOnlyPicturesInTheFilterMode) {
    for (const char* name : {"h263p_loop_i.263", "h263p_loop.263", "h263p_p_umv.263", "h263_p_qcif.263"}) {
        SCOPED_TRACE(name);
        const Bytes stream = reliability::corpus(name);
        const bool filtered = std::string(name).find("loop") != std::string::npos;
        const dptest::YUVStream on = dptest::decodeYUV(stream), off = dptest::decodeYUV(stream, filterOff);
        ASSERT_GT(on.pictures, 0u);
        EXPECT_EQ(on.pictures, off.pictures);
        EXPECT_EQ(on.samples != off.samples, filtered);
    }
}

}  // namespace
}  // namespace m4v
