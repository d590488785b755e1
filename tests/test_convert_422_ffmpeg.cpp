// 4:2:2 sources against ffmpeg used as a black box (skipped without it):
// ffmpeg's testsrc2 and random samples at yuv422p, converted by ffmpeg with
// point-sampled chroma and by our frame drivers in the plain set and the
// widest set the buffers allow. Packed YUV equals ffmpeg's bytes (AYUV and
// VUYA the high bytes of its ayuv64le); RGB is within one per channel
// wherever Y <= 235 (above it ffmpeg's blue wraps).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/formats.h"
#include "convert/kernel_set.h"
#include "ffmpeg_peer.h"
#include "test_convert_support.h"

namespace m4v::test {
namespace {

using namespace m4v::cc;

using peertest::ffmpegInstalled;

std::string workPath(const std::string& name) { return peertest::workPath("422-" + name); }

// A yuv422p picture: planes Y, U, V of h rows each.
struct Picture {
    int32_t w, h;
    std::vector<uint8_t> yuv;
    const uint8_t* plane(int p) const { return yuv.data() + (p ? size_t(w) * h + size_t(p - 1) * (w / 2) * h : 0); }
};

// ffmpeg's conversions of the picture into each pixel format, in one run.
// Files are named after the test (`tag`): ctest runs the tests at once.
std::vector<std::vector<uint8_t>> ffmpeg(const std::string& tag, const Picture& pic, const std::string& flags,
                                         const std::vector<const char*>& pixFmts) {
    const std::string in = workPath(tag + "-in.yuv");
    peertest::writeFile(in, pic.yuv);
    std::string cmd = peertest::rawInput("yuv422p", pic.w, pic.h, in);
    for (const char* f : pixFmts) cmd += " " + flags + " -f rawvideo -pix_fmt " + f + " " + workPath(tag + "-" + f);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::vector<uint8_t>> out;
    for (const char* f : pixFmts) {
        out.push_back(peertest::readFile(workPath(tag + "-" + f)));
        std::remove(workPath(tag + "-" + f).c_str());
    }
    std::remove(in.c_str());
    return out;
}

// Our conversion of the picture into `code`, rows unpadded.
std::vector<uint8_t> ours(const Picture& pic, int f, uint32_t features) {
    const int32_t w = pic.w, h = pic.h, cw = w / 2;
    GuardedPlane y(h, w, (w + 63) & ~63), u(h, cw, (cw + 63) & ~63), v(h, cw, (cw + 95) & ~63);
    for (int32_t r = 0; r < h; ++r) {
        std::memcpy(y.row(r), pic.plane(0) + size_t(r) * w, size_t(w));
        std::memcpy(u.row(r), pic.plane(1) + size_t(r) * cw, size_t(cw));
        std::memcpy(v.row(r), pic.plane(2) + size_t(r) * cw, size_t(cw));
    }
    const int64_t rowBytes = destinationRowBytes(f, 0, w);
    GuardedPlane dst(h, rowBytes, int32_t((rowBytes + 63) & ~63));
    const PictureDesc src = describe(fourcc("YV16"), w, h, y.origin(), y.stride(), v.origin(), v.stride(), u.origin(),
                                     u.stride());
    uint32_t code = 0;
    for (const RegisteredFourCC& r : registeredFourCCs())
        if (r.index == f && !code) code = fourcc(r.name);
    const PictureDesc d = describe(code, 0, 0, dst.origin(), dst.stride());
    ConverterPtr c = makeConverter(features);
    EXPECT_EQ(c->convert(c.get(), &d, &src, 0x1000), 1);
    return dst.bytes();
}

std::vector<Picture> pictures(const std::string& tag) {
    std::vector<Picture> out;
    // testsrc2 at 352x288 (every set's widths), random samples at 720x486.
    const std::string path = workPath(tag + "-testsrc2.yuv");
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=25 "
                            "-frames:v 1 -pix_fmt yuv422p -f rawvideo " + path;
    out.push_back({352, 288, peertest::runForFile(cmd, path)});
    EXPECT_EQ(out.back().yuv.size(), size_t(352 * 288 * 2));
    Picture random{720, 486, std::vector<uint8_t>(size_t(720 * 486 * 2))};
    std::mt19937 rng(422);
    for (uint8_t& b : random.yuv) b = uint8_t(rng());
    out.push_back(std::move(random));
    return out;
}

TEST(ConvertFFmpeg422, PackedYuvEqualsPointSampledPeer) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    for (const Picture& pic : pictures("packed")) {
        const auto peer = ffmpeg("packed", pic, "-sws_flags neighbor", {"yuyv422", "uyvy422", "ayuv64le"});
        const std::vector<uint8_t>&yuyv = peer[0], &uyvy = peer[1], &ayuv64 = peer[2];
        ASSERT_EQ(ayuv64.size(), size_t(8) * pic.w * pic.h);
        // The clamped layouts: ffmpeg's bytes limited (Y 16..235, U, V 16..240).
        auto clamped = [](std::vector<uint8_t> b, bool lumaFirst) {
            for (size_t i = 0; i < b.size(); ++i)
                b[i] = uint8_t(std::clamp<int>(b[i], 16, (i & 1) == (lumaFirst ? 0u : 1u) ? 235 : 240));
            return b;
        };
        std::vector<uint8_t> ayuv, vuya;
        for (size_t px = 0; px < ayuv64.size() / 8; ++px) {
            const uint8_t* a = &ayuv64[8 * px];
            ayuv.insert(ayuv.end(), {a[1], a[3], a[5], a[7]});
            vuya.insert(vuya.end(), {a[7], a[5], a[3], a[1]});
        }
        const struct {
            int f;
            std::vector<uint8_t> want;
        } cases[] = {{FMT_YUY2, yuyv}, {FMT_UYVY, uyvy}, {FMT_YuYv, clamped(yuyv, true)},
                     {FMT_UyVy, clamped(uyvy, false)}, {FMT_AYUV, ayuv}, {FMT_VUYA, vuya}};
        for (const auto& c : cases)
            for (int set : {0, 3}) {
                const bool same = ours(pic, c.f, kFeaturesUpTo[set]) == c.want;
                EXPECT_TRUE(same) << pic.w << "x" << pic.h << " format " << c.f << " " << kKernelSetNames[set];
            }
    }
}

TEST(ConvertFFmpeg422, RgbWithinOneOfPointSampledPeerBelowWhite) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    const struct {
        int f;
        const char* pixFmt;
        int bytesPerPixel;
        int shifts[4], bits[4];  // the channels of a pixel: bytes, or the 16-bit word's fields
    } cases[] = {
        {FMT_BGRA, "bgra", 4, {0, 8, 16, 24}, {8, 8, 8, 8}},
        {FMT_BGR3, "bgr24", 3, {0, 8, 16, 0}, {8, 8, 8, 0}},
        {FMT_R565, "rgb565le", 2, {11, 5, 0, 0}, {5, 6, 5, 0}},
        {FMT_R555, "rgb555le", 2, {10, 5, 0, 0}, {5, 5, 5, 0}},
    };
    const std::string flags = "-sws_flags neighbor+accurate_rnd+bitexact+full_chroma_int -sws_dither none";
    for (const Picture& pic : pictures("rgb")) {
        const auto peer = ffmpeg("rgb", pic, flags, {"bgra", "bgr24", "rgb565le", "rgb555le"});
        for (size_t n = 0; n < std::size(cases); ++n) {
            const auto& c = cases[n];
            const std::vector<uint8_t>& want = peer[n];
            for (int set : {0, 3}) {
                const std::vector<uint8_t> got = ours(pic, c.f, kFeaturesUpTo[set]);
                ASSERT_EQ(got.size(), want.size()) << c.pixFmt;
                int worst = 0;
                for (size_t px = 0; px < got.size() / size_t(c.bytesPerPixel); ++px) {
                    if (pic.yuv[px] > 235) continue;
                    uint32_t a = 0, b = 0;
                    for (int i = 0; i < c.bytesPerPixel; ++i)
                        a |= uint32_t(got[px * c.bytesPerPixel + i]) << 8 * i,
                            b |= uint32_t(want[px * c.bytesPerPixel + i]) << 8 * i;
                    for (int k = 0; k < 4 && c.bits[k]; ++k) {
                        const int mask = (1 << c.bits[k]) - 1;
                        worst = std::max(worst, std::abs(int((a >> c.shifts[k]) & mask) - int((b >> c.shifts[k]) & mask)));
                    }
                }
                EXPECT_LE(worst, 1) << pic.w << "x" << pic.h << " " << c.pixFmt << " " << kKernelSetNames[set];
            }
        }
    }
}

}  // namespace
}  // namespace m4v::test
