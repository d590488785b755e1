// The planar, 16-bit and v210 destinations against ffmpeg's conversions of
// the same pictures (skipped where ffmpeg is not installed). ffmpeg is only
// run as a program on raw files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/kernel_set.h"
#include "convert/tables.h"
#include "ffmpeg_peer.h"
#include "test_convert_planes.h"

namespace m4v::cc {
namespace {

using test::DestPlanes;
using test::Source420;
using test::SourcePlanes;

using peertest::ffmpegInstalled;

// ffmpeg on one raw picture: `in` of `inFmt` to `out` of `outFmt` with the
// arguments between.
std::vector<uint8_t> ffmpeg(const std::vector<uint8_t>& in, const char* inFmt, int32_t w, int32_t h,
                            const std::string& args, const char* outFmt) {
    const std::string src = peertest::testWorkPath("in.raw"), dst = peertest::testWorkPath("out.raw");
    peertest::writeFile(src, in);
    return peertest::runForFile(peertest::rawInput(inFmt, w, h, src) + " " + args + " -f rawvideo " +
                                    (outFmt[0] ? std::string("-pix_fmt ") + outFmt : std::string()) + " " + dst,
                                dst);
}

// Raw planes of the source, Y U V, 8-bit or 16-bit little-endian samples;
// `doubled` repeats every chroma row of a 4:2:0 source (the 4:2:2 picture it
// stands for). A 4:2:2 source is its own rows.
std::vector<uint8_t> rawPicture(const Source420& s, bool doubled) {
    const int bps = s.bytesPerSample();
    doubled = doubled && !s.chroma422;
    std::vector<uint8_t> out = Source420::stored(s.y, bps);
    for (const auto* p : {&s.u, &s.v}) {
        const std::vector<uint8_t> c = Source420::stored(*p, bps);
        const size_t row = size_t(s.cw()) * bps;
        for (int32_t r = 0; r < (doubled ? s.h : s.chromaRows()); ++r) {
            const size_t from = size_t(doubled ? r >> 1 : r) * row;
            out.insert(out.end(), c.begin() + from, c.begin() + from + row);
        }
    }
    return out;
}

std::vector<uint8_t> converted(const Source420& s, const char* code, uint32_t flags) {
    SourcePlanes src(s);
    DestPlanes d(code, s.w, s.h);
    EXPECT_EQ(test::convertWith(m4v::test::kFeaturesUpTo[3], d, src, flags), 1);
    std::vector<uint8_t> all;
    for (const auto& p : d.planes) {
        const auto rows = p->bytes();
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
}

// Samples limited to lo..hi (v210's encoder clips to 4..1019); a 4:2:2
// source with `chroma422`.
Source420 picture(int32_t w, int32_t h, int bits, uint32_t seed, uint16_t lo = 0, uint16_t hi = 0xFFFF,
                  bool chroma422 = false) {
    Source420 s(w, h, bits, seed, chroma422);
    for (auto* p : {&s.y, &s.u, &s.v})
        for (auto& x : *p) x = std::clamp(x, lo, hi);
    return s;
}

TEST(ConvertFfmpegDepth, FieldSwapMatchesIl) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    for (auto [w, h] : {std::pair{64, 16}, {176, 144}}) {
        const Source420 s = picture(w, h, 8, 7);
        EXPECT_EQ(converted(s, "I420", 0x800),
                  ffmpeg(rawPicture(s, false), "yuv420p", w, h, "-vf il=luma_swap=1:chroma_swap=1", "yuv420p"))
            << w << "x" << h;
        const Source420 s422 = picture(w, h, 8, 8, 0, 0xFFFF, true);
        EXPECT_EQ(converted(s422, "I422", 0x800),
                  ffmpeg(rawPicture(s422, false), "yuv422p", w, h, "-vf il=luma_swap=1:chroma_swap=1", "yuv422p"))
            << "4:2:2 " << w << "x" << h;
    }
}

TEST(ConvertFfmpegDepth, BlendMatchesTheTwoRowConvolution) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    if (!convertTable(KS_PLAIN)[convertTableIndex(LAYOUT_420, FMT_I420, V_BLEND)]) GTEST_SKIP() << "not built";
    const std::string m = "0 1 0 0 1 0 0 0 0";
    const std::string vf = "-vf \"convolution=0m='" + m + "':1m='" + m + "':2m='" + m +
                           "':0rdiv=0.5:1rdiv=0.5:2rdiv=0.5\"";
    for (auto [w, h] : {std::pair{64, 16}, {65, 17}, {176, 144}, {720, 486}}) {
        const Source420 s = picture(w, h, 8, 9);
        const auto ours = converted(s, "I420", 0x2), theirs = ffmpeg(rawPicture(s, false), "yuv420p", w, h, vf, "yuv420p");
        ASSERT_EQ(ours.size(), theirs.size());
        // Rows 1 and below of each plane (ffmpeg mirrors row 0's missing neighbour).
        const int32_t cw = s.cw(), hc = s.hc();
        const size_t planes[3][3] = {{0, size_t(w), size_t(h)},
                                     {size_t(w) * h, size_t(cw), size_t(hc)},
                                     {size_t(w) * h + size_t(cw) * hc, size_t(cw), size_t(hc)}};
        for (const auto& p : planes)
            for (size_t r = 1; r < p[2]; ++r)
                ASSERT_EQ(0, std::memcmp(ours.data() + p[0] + r * p[1], theirs.data() + p[0] + r * p[1], p[1]))
                    << w << "x" << h << " row " << r;
    }
}

// P010 and P016 from 8-bit samples: ffmpeg fills the low byte (x times 257),
// so the high bytes are compared; from 10-bit samples the words.
TEST(ConvertFfmpegDepth, SemiPlanar420MatchesSwscale) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    for (auto [w, h] : {std::pair{176, 144}, {720, 486}})
        for (const char* code : {"P010", "P016"}) {
            const char* fmt = code[3] == '0' ? "p010le" : "p016le";
            const Source420 s8 = picture(w, h, 8, 11);
            const auto ours8 = converted(s8, code, 0), theirs8 = ffmpeg(rawPicture(s8, false), "yuv420p", w, h, "", fmt);
            ASSERT_EQ(ours8.size(), theirs8.size());
            for (size_t i = 1; i < ours8.size(); i += 2) ASSERT_EQ(ours8[i], theirs8[i]) << code << " byte " << i;
            const Source420 s10 = picture(w, h, 10, 12);
            EXPECT_EQ(converted(s10, code, 0), ffmpeg(rawPicture(s10, false), "yuv420p10le", w, h, "", fmt))
                << code << " " << w << "x" << h;
        }
}

TEST(ConvertFfmpegDepth, SemiPlanar422MatchesSwscaleOfTheDoubledPicture) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        int32_t w, h, bits;
    };
    for (const Case c : {Case{66, 18, 8}, {176, 144, 8}, {1280, 720, 8}, {176, 144, 10}, {66, 17, 10}})
        for (const char* code : {"P210", "P216"})
            for (bool chroma422 : {false, true}) {
                if (chroma422 && c.w == 1280) continue;  // the large picture once
                const Source420 s = picture(c.w, c.h, c.bits, 13, 0, 0xFFFF, chroma422);
                EXPECT_EQ(converted(s, code, 0), ffmpeg(rawPicture(s, true), c.bits == 8 ? "yuv422p" : "yuv422p10le",
                                                        c.w, c.h, "", code[3] == '0' ? "p210le" : "p216le"))
                    << code << " " << c.w << "x" << c.h << " bits " << c.bits << " 4:2:2 " << chroma422;
            }
}

TEST(ConvertFfmpegDepth, V210MatchesTheEncoder) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    for (auto [w, h] : {std::pair{96, 4}, {720, 8}, {1920, 4}, {48, 5}})
        for (bool chroma422 : {false, true}) {
            const Source420 s = picture(w, h, 10, 14, 4, 1019, chroma422);
            EXPECT_EQ(converted(s, "v210", 0), ffmpeg(rawPicture(s, true), "yuv422p10le", w, h, "-c:v v210", ""))
                << w << "x" << h << " 4:2:2 " << chroma422;
        }
    // An 8-bit source (samples 1..254) as the 10-bit picture of four times
    // its samples.
    const Source420 s8 = picture(720, 8, 8, 16, 1, 254);
    Source420 s10 = s8;
    s10.bits = 10;
    for (auto* p : {&s10.y, &s10.u, &s10.v})
        for (auto& x : *p) x = uint16_t(4 * x);
    EXPECT_EQ(converted(s8, "v210", 0), ffmpeg(rawPicture(s10, true), "yuv422p10le", 720, 8, "-c:v v210", ""))
        << "8-bit source";
}

TEST(ConvertFfmpegDepth, Y210ReadsBackAsTheDoubledPicture) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    for (auto [w, h] : {std::pair{96, 4}, {720, 8}, {1920, 4}, {64, 7}})
        for (bool chroma422 : {false, true}) {
            const Source420 s = picture(w, h, 10, 15, 0, 0xFFFF, chroma422);
            EXPECT_EQ(ffmpeg(converted(s, "Y210", 0), "y210le", w, h, "", "yuv422p10le"), rawPicture(s, true))
                << w << "x" << h << " 4:2:2 " << chroma422;
        }
}

}  // namespace
}  // namespace m4v::cc
