// The RGB kernels against ffmpeg's conversions of the fixture of every
// (Y, U, V): 64 pictures of 512x512, U = x >> 1, V = y >> 1, Y = 4f +
// (x & 1) + 2 (y & 1) (skipped where ffmpeg is not installed; ffmpeg is only
// run as a program on raw files). swscale rounds where our formulas do not,
// so the 8-bit channels are held within 3 of it and the 16-bit formats
// within one unit of each field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/drivers420/packed.h"
#include "convert/kernel_set.h"
#include "convert/formats.h"
#include "convert/lanes.h"
#include "ffmpeg_peer.h"

namespace m4v::cc {
namespace {

constexpr int W = 512, H = 512;
using peertest::ffmpegInstalled;
using peertest::kSweepStep;
constexpr int kPictures = 64 / kSweepStep;

std::string workPath(const std::string& name) { return peertest::workPath("rgb-" + name); }

// The fixture's planes, picture after picture.
std::vector<uint8_t> fixture() {
    std::vector<uint8_t> all;
    all.reserve(size_t(kPictures) * W * H * 3 / 2);
    for (int f = 0; f < kPictures; ++f) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) all.push_back(uint8_t(4 * kSweepStep * f + (x & 1) + 2 * (y & 1)));
        for (int r = 0; r < H / 2; ++r)
            for (int c = 0; c < W / 2; ++c) all.push_back(uint8_t(c));
        for (int r = 0; r < H / 2; ++r)
            for (int c = 0; c < W / 2; ++c) all.push_back(uint8_t(r));
    }
    return all;
}

// Our conversion of every picture with a set's frame driver (SSE2 by default).
template <int D, class T = SSE2Traits>
std::vector<uint8_t> ours(const std::vector<uint8_t>& yuv, int bytesPerPixel) {
    const int pictures = int(yuv.size() / (size_t(W) * H * 3 / 2));
    std::vector<uint8_t> out(size_t(pictures) * W * H * bytesPerPixel);
    for (int f = 0; f < pictures; ++f) {
        const uint8_t* y = yuv.data() + size_t(f) * W * H * 3 / 2;
        ConvertJob job{};
        job.srcY = y, job.srcU = y + W * H, job.srcV = y + W * H * 5 / 4;
        job.dstPlane[0] = out.data() + size_t(f) * W * H * bytesPerPixel;
        job.width = W, job.height = H;
        job.srcStride[0] = W, job.srcStride[1] = job.srcStride[2] = W / 2;
        job.dstStride[0] = W * bytesPerPixel;
        job.srcBitDepth = job.dstBitDepth = 8;
        packedRows<T, D, FrameSchedule>(&job);
        fenceStreamingStores();
    }
    return out;
}

std::vector<uint8_t> ffmpegReference(const std::string& input, const char* pixFmt) {
    const std::string out = workPath(pixFmt);
    const std::string cmd = peertest::rawInput("yuv420p", W, H, input) +
                            " -sws_flags +accurate_rnd+bitexact -sws_dither none -f rawvideo -pix_fmt " + pixFmt + " " + out;
    return peertest::runForFile(cmd, out);
}

TEST(ConvertFfmpegRgb, FixtureWithinSwscalesRounding) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    const std::vector<uint8_t> yuv = fixture();
    const std::string input = workPath("all.yuv");
    peertest::writeFile(input, yuv);

    // 8-bit channels: BGRA (ffmpeg "bgra") and BGR3 ("bgr24"); the largest
    // difference per channel, and how many red values reach it.
    struct Bytes8 {
        const char* pixFmt;
        int bytesPerPixel;
        std::vector<uint8_t> (*convert)(const std::vector<uint8_t>&, int);
    };
    for (const Bytes8& c : {Bytes8{"bgra", 4, ours<FMT_BGRA>}, Bytes8{"bgr24", 3, ours<FMT_BGR3>}}) {
        const std::vector<uint8_t> want = ffmpegReference(input, c.pixFmt), got = c.convert(yuv, c.bytesPerPixel);
        ASSERT_EQ(want.size(), got.size()) << c.pixFmt;
        int worst[4] = {};
        int64_t redAtWorst = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int ch = int(i % size_t(c.bytesPerPixel)), d = std::abs(int(got[i]) - int(want[i]));
            if (ch == 2 && d == 3) ++redAtWorst;
            worst[ch] = std::max(worst[ch], d);
        }
        for (int ch = 0; ch < c.bytesPerPixel; ++ch) EXPECT_LE(worst[ch], 3) << c.pixFmt << " channel " << ch;
        RecordProperty(std::string(c.pixFmt) + "_red_3_off", std::to_string(redAtWorst));
        std::printf("%s: largest differences B %d G %d R %d; red values 3 off: %lld\n", c.pixFmt, worst[0], worst[1],
                    worst[2], static_cast<long long>(redAtWorst));
    }

    // 16-bit words: each field within one unit.
    struct Words16 {
        const char* pixFmt;
        std::vector<uint8_t> (*convert)(const std::vector<uint8_t>&, int);
        int shifts[3], bits[3];  // red, green, blue fields
    };
    for (const Words16& c : {Words16{"rgb565le", ours<FMT_R565>, {11, 5, 0}, {5, 6, 5}},
                             Words16{"rgb555le", ours<FMT_R555>, {10, 5, 0}, {5, 5, 5}}}) {
        const std::vector<uint8_t> want = ffmpegReference(input, c.pixFmt), got = c.convert(yuv, 2);
        ASSERT_EQ(want.size(), got.size()) << c.pixFmt;
        int worst = 0;
        for (size_t i = 0; i < got.size(); i += 2) {
            const int a = got[i] | got[i + 1] << 8, b = want[i] | want[i + 1] << 8;
            for (int k = 0; k < 3; ++k) {
                const int mask = (1 << c.bits[k]) - 1;
                worst = std::max(worst, std::abs(((a >> c.shifts[k]) & mask) - ((b >> c.shifts[k]) & mask)));
            }
        }
        EXPECT_LE(worst, 1) << c.pixFmt;
        std::printf("%s: largest field difference %d\n", c.pixFmt, worst);
    }
    std::remove(input.c_str());
}

// The drivers against ffmpeg's point sampling of the chroma: the test writes
// every chroma row twice (4:2:2) so that ffmpeg's nearest chroma row is the
// frame driver's. Within 1 per channel (per field for the 16-bit formats)
// wherever Y <= 235; above, with U near 255, ffmpeg wraps blue.
template <int D>
std::vector<uint8_t> oursBySet(const std::vector<uint8_t>& yuv, int bytesPerPixel, int set) {
    return set == KS_SSE2 ? ours<D>(yuv, bytesPerPixel) : ours<D, PlainTraits>(yuv, bytesPerPixel);
}

TEST(ConvertFfmpegRgb, PointSampledPeerWithinOneBelowWhite) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    // Every fourth picture of the fixture: all (U, V) at Y in steps of 16
    // and their neighbours.
    const std::vector<uint8_t> all = fixture();
    const size_t frame = size_t(W) * H * 3 / 2;
    std::vector<uint8_t> yuv, doubled;
    for (int f = 0; f < kPictures; f += 4) {
        const uint8_t* p = all.data() + size_t(f) * frame;
        yuv.insert(yuv.end(), p, p + frame);
        doubled.insert(doubled.end(), p, p + W * H);
        for (int plane = 0; plane < 2; ++plane)
            for (int r = 0; r < H; ++r) {
                const uint8_t* row = p + W * H + size_t(plane) * W * H / 4 + size_t(r >> 1) * (W / 2);
                doubled.insert(doubled.end(), row, row + W / 2);
            }
    }
    const std::string input = workPath("all422.yuv");
    peertest::writeFile(input, doubled);
    struct Case {
        const char* pixFmt;
        int bytesPerPixel;
        std::vector<uint8_t> (*convert)(const std::vector<uint8_t>&, int, int);
        int shifts[4], bits[4];  // per channel of a pixel: 8-bit bytes, or the 16-bit word's fields
    } cases[] = {
        {"bgra", 4, oursBySet<FMT_BGRA>, {0, 8, 16, 24}, {8, 8, 8, 8}},
        {"argb", 4, oursBySet<FMT_ARGB>, {0, 8, 16, 24}, {8, 8, 8, 8}},
        {"bgr24", 3, oursBySet<FMT_BGR3>, {0, 8, 16, 0}, {8, 8, 8, 0}},
        {"rgb565le", 2, oursBySet<FMT_R565>, {11, 5, 0, 0}, {5, 6, 5, 0}},
        {"rgb555le", 2, oursBySet<FMT_R555>, {10, 5, 0, 0}, {5, 5, 5, 0}},
    };
    for (const Case& c : cases) {
        const std::string out = workPath(std::string("point-") + c.pixFmt);
        const std::string cmd = peertest::rawInput("yuv422p", W, H, input) +
                                " -sws_flags neighbor+accurate_rnd+bitexact+full_chroma_int -sws_dither none" +
                                " -f rawvideo -pix_fmt " + c.pixFmt + " " + out;
        const std::vector<uint8_t> want = peertest::runForFile(cmd, out);
        for (int set : {int(KS_PLAIN), int(KS_SSE2)}) {
            const std::vector<uint8_t> got = c.convert(yuv, c.bytesPerPixel, set);
            ASSERT_EQ(want.size(), got.size()) << c.pixFmt;
            int worst = 0;
            for (size_t px = 0; px < got.size() / size_t(c.bytesPerPixel); ++px) {
                const size_t f = px / (W * H), r = px / W % H, x = px % W;
                if (yuv[f * frame + r * W + x] > 235) continue;
                uint32_t a = 0, b = 0;
                for (int i = 0; i < c.bytesPerPixel; ++i)
                    a |= uint32_t(got[px * c.bytesPerPixel + i]) << 8 * i, b |= uint32_t(want[px * c.bytesPerPixel + i]) << 8 * i;
                for (int k = 0; k < 4 && c.bits[k]; ++k) {
                    const int mask = (1 << c.bits[k]) - 1;
                    worst = std::max(worst, std::abs(int((a >> c.shifts[k]) & mask) - int((b >> c.shifts[k]) & mask)));
                }
            }
            EXPECT_LE(worst, 1) << c.pixFmt << " " << kKernelSetNames[set];
            std::printf("%s %s (Y <= 235): largest difference %d\n", c.pixFmt, kKernelSetNames[set], worst);
        }
    }
    std::remove(input.c_str());
}

}  // namespace
}  // namespace m4v::cc
