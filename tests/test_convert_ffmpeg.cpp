// Packed YUV against ffmpeg used as a black box: a picture whose chroma rows
// each serve two luma rows, written as 4:2:2 with every chroma row twice, is
// packed by ffmpeg alone (no scaling; AYUV and VUYA from the high bytes of
// its 16-bit AYUV with point-sampled chroma); our Frame conversion of the
// 4:2:0 picture must give its bytes, and I422 the 4:2:2 picture itself.
// Skipped without ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "convert/formats.h"
#include "ffmpeg_peer.h"
#include "test_convert_support.h"

namespace m4v::test {
namespace {

using peertest::ffmpegInstalled;

TEST(ConvertFFmpeg, FramePackingEqualsFFmpegPacking) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    std::mt19937 rng(0x6d347664);
    const struct {
        int32_t w, h;
    } sizes[] = {{66, 18}, {176, 144}, {720, 486}, {1280, 720}};
    const struct {
        const char* ours;
        const char* theirs;
        bool clamp;
    } formats[] = {{"YUY2", "yuyv422", false}, {"UYVY", "uyvy422", false}, {"YuYv", "yuyv422", true},
                   {"UyVy", "uyvy422", true},  {"AYUV", "ayuv64le", false}, {"VUYA", "ayuv64le", false}};
    ConverterPtr c = makeConverter(kFeaturesUpTo[3]);
    for (const auto& sz : sizes) {
        const int32_t w = sz.w, h = sz.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
        GuardedPlane y(h, w, (w + 63) & ~63), u(ch, cw, (cw + 63) & ~63), v(ch, cw, (cw + 63) & ~63);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t x = 0; x < w; ++x) y.row(r)[x] = uint8_t(rng());
        for (int32_t r = 0; r < ch; ++r)
            for (int32_t x = 0; x < cw; ++x) u.row(r)[x] = uint8_t(rng()), v.row(r)[x] = uint8_t(rng());
        // The 4:2:2 reference: planes Y, U, V, chroma row j twice; ffmpeg packs
        // it both ways in one run.
        std::vector<uint8_t> ref;
        for (int32_t r = 0; r < h; ++r) ref.insert(ref.end(), y.row(r), y.row(r) + w);
        for (GuardedPlane* p : {&u, &v})
            for (int32_t r = 0; r < h; ++r) ref.insert(ref.end(), p->row(r / 2), p->row(r / 2) + cw);
        const std::string in = peertest::workPath("ref422.yuv");
        peertest::writeFile(in, ref);
        const std::string command = peertest::rawInput("yuv422p", w, h, in) + " -f rawvideo -pix_fmt yuyv422 " +
                                    peertest::workPath("yuyv422") + " -f rawvideo -pix_fmt uyvy422 " +
                                    peertest::workPath("uyvy422") + " -sws_flags neighbor -f rawvideo -pix_fmt ayuv64le " +
                                    peertest::workPath("ayuv64le");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        for (const auto& f : formats) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + f.ours);
            std::vector<uint8_t> theirs = peertest::readFile(peertest::workPath(f.theirs));
            const bool pixels = std::string(f.theirs) == "ayuv64le";
            ASSERT_EQ(theirs.size(), size_t((pixels ? 8 : 2) * w * h));
            if (pixels) {
                // The high bytes of A, Y, U, V words; VUYA reversed.
                std::vector<uint8_t> high;
                for (size_t i = 0; i < theirs.size(); i += 8) {
                    const uint8_t a = theirs[i + 1], yy = theirs[i + 3], uu = theirs[i + 5], vv = theirs[i + 7];
                    if (f.ours[0] == 'A') high.insert(high.end(), {a, yy, uu, vv});
                    else high.insert(high.end(), {vv, uu, yy, a});
                }
                theirs = high;
            }
            if (f.clamp) {
                // Clamped forms: luma and chroma bytes of ffmpeg's packing limited.
                const bool lumaFirst = std::string(f.theirs) == "yuyv422";
                for (size_t i = 0; i < theirs.size(); ++i)
                    theirs[i] = uint8_t(std::clamp<int>(theirs[i], 16, (i & 1) == (lumaFirst ? 0u : 1u) ? 235 : 240));
            }
            const uint32_t code = cc::fourcc({f.ours[0], f.ours[1], f.ours[2], f.ours[3], 0});
            const int bpp = pixels ? 4 : 2;
            GuardedPlane dst(h, bpp * w, (bpp * w + 63) & ~63);
            const PictureDesc src = describe(cc::fourcc("YV12"), w, h, y.origin(), y.stride(), v.origin(), v.stride(),
                                             u.origin(), u.stride());
            const PictureDesc d = describe(code, 0, 0, dst.origin(), dst.stride());
            ASSERT_EQ(c->convert(c.get(), &d, &src, 0x1000), 1);
            EXPECT_TRUE(dst.bytes() == theirs);
        }
        // I422: the 4:2:2 picture ffmpeg read.
        GuardedPlane i422y(h, w, (w + 63) & ~63), i422u(h, cw, (cw + 63) & ~63), i422v(h, cw, (cw + 63) & ~63);
        const PictureDesc src = describe(cc::fourcc("YV12"), w, h, y.origin(), y.stride(), v.origin(), v.stride(),
                                         u.origin(), u.stride());
        const PictureDesc d = describe(cc::fourcc("I422"), 0, 0, i422y.origin(), i422y.stride(), i422u.origin(),
                                       i422u.stride(), i422v.origin(), i422v.stride());
        ASSERT_EQ(c->convert(c.get(), &d, &src, 0x1000), 1);
        std::vector<uint8_t> planes = i422y.bytes();
        for (GuardedPlane* p : {&i422u, &i422v}) {
            const auto b = p->bytes();
            planes.insert(planes.end(), b.begin(), b.end());
        }
        EXPECT_TRUE(planes == ref) << w << "x" << h << " I422";
    }
}

}  // namespace
}  // namespace m4v::test
