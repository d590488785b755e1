// Hand-built S-VOP streams (streams/gmc, written by make_gmc_streams.py):
// 2- and 3-point warps (and 1-point ones at the accuracies ffmpeg rounds
// right), also in video packets whose header extension repeats the
// trajectory, decode exactly as ffmpeg's decoder decoded them when the
// streams were made, GMC macroblocks next to inter macroblocks whose
// predictors are the GMC vectors; 0 points copy the reference; 1 point is
// the P-VOP whose every macroblock has the trajectory's displacement as its
// vector; the streams without a reference decode (4 points, lower
// accuracies, 0-point vectors, where ffmpeg's output is not one to compare
// with) decode whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "m4vdec.h"

namespace m4v {
namespace {

using Bytes = std::vector<uint8_t>;

std::string gmcDir() { return std::string(M4VDEC_SOURCE_DIR) + "/streams/gmc/"; }

Bytes readStream(const std::string& name) {
    std::ifstream in(gmcDir() + name + ".m4v", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Decoded {
    std::vector<Bytes> pictures;  // I420, visible size
    bool allDecoded = true;       // every released picture held decoded data
};

// Feeds the whole stream and takes every released picture's planes.
Decoded decode(const Bytes& stream) {
    Decoded out;
    StreamInterface* s = open_mpeg4in_Video_stream();
    if (!s) return out;
    auto cmd = [s](uint32_t code, uint32_t arg = 0, void* data = nullptr, uint32_t size = 0) {
        return s->control(s, arg, code, data, size);
    };
    cmd(M4V_CMD_SET_OPTIONS, M4V_FLAG_DISPLAY_ORDER);
    cmd(M4V_CMD_SET_OUTPUT_MODE);
    auto take = [&]() {
        const uint32_t state = cmd(M4V_CMD_READ_STATE);
        if (!(state & M4V_STATE_RELEASED)) return;
        PictureDesc v{};
        cmd(M4V_CMD_GET_PICTURE, 0, &v, sizeof v);
        if (!(state & M4V_STATE_DECODED)) out.allDecoded = false;
        Bytes pic;
        // Y, U, V: the direct view is YV12 (plane 1 is V, plane 2 is U).
        for (int p : {0, 2, 1}) {
            if (!v.plane[p]) break;
            const uint32_t w = p ? (v.width + 1) / 2 : v.width, h = p ? (v.height + 1) / 2 : v.height;
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = v.plane[p] + int64_t(y) * v.stride[p];
                pic.insert(pic.end(), row, row + w);
            }
        }
        out.pictures.push_back(std::move(pic));
    };
    size_t at = 0;
    for (int calls = 0; at < stream.size() && calls < 10000; ++calls) {
        const uint32_t n = uint32_t(std::min<size_t>(4096, stream.size() - at));
        at += s->feedData(s, stream.data() + at, n);
        take();
    }
    for (int calls = 0; s->feedData(s, nullptr, 0) != 0 && calls < 64; ++calls) take();
    take();
    s->close(s);
    return out;
}

uint64_t fnv1a64(const Bytes& b) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t c : b) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// ffmpeg_digests.tsv: stream name -> the digests of ffmpeg's pictures.
std::map<std::string, std::vector<uint64_t>> ffmpegDigests() {
    std::map<std::string, std::vector<uint64_t>> d;
    std::ifstream in(gmcDir() + "ffmpeg_digests.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string name, hex;
        size_t index = 0;
        if (!(f >> name >> index >> hex)) continue;
        std::vector<uint64_t>& v = d[name];
        if (v.size() <= index) v.resize(index + 1);
        v[index] = std::stoull(hex, nullptr, 16);
    }
    return d;
}

// The first differing sample of two pictures, for the failure message.
std::string firstDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " and " + std::to_string(b[i]);
    return "none";
}

// Every stream with a reference decode, and among them the 2- and 3-point
// ones.
TEST(GMCStreams, DecodeAsFFmpegDecodesThem) {
    const auto digests = ffmpegDigests();
    for (const char* name : {"gmc2_a3", "gmc2_a3_odd", "gmc3_a3", "gmc3_a3_odd", "gmc3_a3_qpel", "gmc1_a1_mixed",
                             "gmc1_a3_mixed", "gmc0_copy", "gmc3_a3_packets"})
        EXPECT_TRUE(digests.count(name)) << name << " has no reference digests";
    for (const auto& [name, want] : digests) {
        const Decoded got = decode(readStream(name));
        ASSERT_EQ(got.pictures.size(), want.size()) << name;
        EXPECT_TRUE(got.allDecoded) << name;
        for (size_t i = 0; i < got.pictures.size(); ++i)
            EXPECT_EQ(fnv1a64(got.pictures[i]), want[i])
                << name << " picture " << i << " differs from ffmpeg's (make_gmc_streams.py --check HOST shows where)";
    }
}

TEST(GMCStreams, ZeroPointsCopyTheReference) {
    const Decoded s = decode(readStream("gmc0_copy")), p = decode(readStream("gmc0_copy_twin"));
    ASSERT_EQ(s.pictures.size(), 3u);
    ASSERT_EQ(p.pictures.size(), 3u);
    for (size_t i = 1; i < s.pictures.size(); ++i) {
        EXPECT_EQ(s.pictures[i], s.pictures[0]) << "S-VOP " << i << ": " << firstDifference(s.pictures[i], s.pictures[0]);
        EXPECT_EQ(s.pictures[i], p.pictures[i]) << i;
    }
}

// Luma at every accuracy (the displacement is in half samples whatever the
// accuracy), both rounding types, a size that is no multiple of 16. Chroma
// too at half-sample accuracy: at finer accuracies the 1-point chroma warp
// keeps half the luma displacement to 1/s sample (2.5 luma samples move
// chroma by 1.25), where an inter macroblock's chroma vector is rounded to
// half samples (1.5); ffmpeg decodes both streams as we do.
TEST(GMCStreams, OnePointIsTheTranslationOfEveryMacroblock) {
    for (auto [name, pixels] : {std::pair{"gmc1_a0", 112 * 80}, std::pair{"gmc1_a1", 112 * 80},
                                std::pair{"gmc1_a2_odd", 120 * 72}, std::pair{"gmc1_a3", 112 * 80}}) {
        const Decoded s = decode(readStream(name)), p = decode(readStream(std::string(name) + "_twin"));
        ASSERT_EQ(s.pictures.size(), 5u) << name;
        ASSERT_EQ(p.pictures.size(), 5u) << name;
        EXPECT_TRUE(s.allDecoded && p.allDecoded) << name;
        const bool wholePicture = std::string(name) == "gmc1_a0";
        for (size_t i = 0; i < s.pictures.size(); ++i) {
            const Bytes a(s.pictures[i].begin(), s.pictures[i].begin() + (wholePicture ? s.pictures[i].size() : pixels));
            const Bytes b(p.pictures[i].begin(), p.pictures[i].begin() + (wholePicture ? p.pictures[i].size() : pixels));
            EXPECT_EQ(a, b) << name << " picture " << i << ": " << firstDifference(a, b);
            if (i) {
                EXPECT_NE(s.pictures[i], s.pictures[i - 1]) << name << " " << i;
            }
        }
    }
}

// Each S-VOP of these streams ends with an intra macroblock whose blocks are
// all 250, a value no other block has: it is there only when the whole VOP
// was parsed.
TEST(GMCStreams, StreamsWithoutReferenceDecodeWhole) {
    const struct {
        const char* name;
        uint32_t width, height, pictures;
    } streams[] = {{"gmc0_mixed", 112, 80, 4}, {"gmc3_a1_odd", 120, 72, 3}, {"gmc4_a3", 112, 80, 3}};
    for (const auto& t : streams) {
        const Decoded d = decode(readStream(t.name));
        ASSERT_EQ(d.pictures.size(), t.pictures) << t.name;
        EXPECT_TRUE(d.allDecoded) << t.name;
        const uint32_t x0 = (t.width - 1) / 16 * 16, y0 = (t.height - 1) / 16 * 16;
        const uint32_t cw = (t.width + 1) / 2, ch = (t.height + 1) / 2;
        for (size_t i = 1; i < d.pictures.size(); ++i) {
            const Bytes& p = d.pictures[i];
            ASSERT_EQ(p.size(), size_t(t.width) * t.height + 2 * size_t(cw) * ch);
            int wrong = 0;
            for (uint32_t y = y0; y < t.height; ++y)
                for (uint32_t x = x0; x < t.width; ++x) wrong += p[size_t(y) * t.width + x] != 250;
            for (uint32_t plane = 0; plane < 2; ++plane)
                for (uint32_t y = y0 / 2; y < ch; ++y)
                    for (uint32_t x = x0 / 2; x < cw; ++x)
                        wrong += p[size_t(t.width) * t.height + plane * cw * ch + y * cw + x] != 250;
            EXPECT_EQ(wrong, 0) << t.name << " picture " << i << " did not decode to its last macroblock";
            EXPECT_NE(p, d.pictures[i - 1]) << t.name << " " << i;
        }
    }
}

}  // namespace
}  // namespace m4v
