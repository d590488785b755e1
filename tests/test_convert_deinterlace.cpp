// The decoder's deinterlace options end to end, through the public
// interface: each released picture is fetched as a direct view and
// converted to YUY2 by command 0x10007, and the converted bytes must be the
// schedule model's rows of the view. Settings-block modes 1 (blend), 2
// (interpolate) and 4 (interpolate interlaced layers only), and the
// per-call field bits of 0x10007.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert_filter_model.h"
#include "ffmpeg_peer.h"
#include "m4vdec.h"
#include "tests/test_headers_support.h"

using namespace m4v::test;

namespace {

constexpr uint32_t kYUY2 = M4V_FOURCC('Y', 'U', 'Y', '2');
constexpr int kYUY2Format = 5;

// Decodes a stream with a settings-block deinterlace mode; for each decoded
// picture, fetches the view, then converts with `fieldBits` and checks the
// bytes against the model with `expectFlags`, then once more without field
// bits against `afterFlags` (field bits hold for one call). Returns the
// pictures checked.
int checkStream(const std::string& name, uint32_t mode, uint32_t fieldBits, uint32_t expectFlags,
                uint32_t afterFlags) {
    const std::vector<uint8_t> data = readFile(corpusDir() + name);
    EXPECT_FALSE(data.empty()) << name;
    StreamInterface* s = open_mpeg4in_Video_stream();
    auto cmd = [s](uint32_t code, uint32_t arg = 0, void* p = nullptr, uint32_t size = 0) {
        return s->control(s, arg, code, p, size);
    };
    DecoderSettings block{};
    block.deinterlaceMode = int32_t(mode);
    block.brightness = 128;
    block.contrast = 128;
    cmd(M4V_CMD_SET_OPTIONS, 0, &block, M4V_SETTINGS_SIZE);
    cmd(M4V_CMD_SET_OUTPUT_MODE, 0, nullptr);
    int checked = 0;
    std::vector<uint8_t> out;
    auto onPicture = [&] {
        const uint32_t st = cmd(M4V_CMD_READ_STATE);
        if (!(st & M4V_STATE_RELEASED) || !(st & M4V_STATE_DECODED)) return;
        PictureDesc view{};
        if (cmd(M4V_CMD_GET_PICTURE, 0, &view) != 0 || !view.plane[0]) return;
        ModelPicture pic(int32_t(view.width), int32_t(view.height));
        for (int32_t r = 0; r < pic.h; ++r) std::memcpy(pic.y.data() + size_t(r) * pic.w, view.plane[0] + ptrdiff_t(r) * view.stride[0], pic.w);
        for (int32_t c = 0; c < pic.hc; ++c) {
            std::memcpy(pic.u.data() + size_t(c) * pic.cw, view.plane[2] + ptrdiff_t(c) * view.stride[2], pic.cw);
            std::memcpy(pic.v.data() + size_t(c) * pic.cw, view.plane[1] + ptrdiff_t(c) * view.stride[1], pic.cw);
        }
        out.assign(size_t(2 * pic.w) * pic.h, 0xEE);
        PictureDesc d{};
        d.width = view.width, d.height = view.height, d.fourcc = kYUY2;
        d.plane[0] = out.data();
        d.stride[0] = 2 * pic.w;
        ASSERT_EQ(cmd(M4V_CMD_GET_PICTURE, fieldBits, &d), 0u);
        ASSERT_EQ(out, modelPacked(pic, kYUY2Format, expectFlags)) << name << " picture " << checked;
        ASSERT_EQ(cmd(M4V_CMD_GET_PICTURE, 0, &d), 0u);
        ASSERT_EQ(out, modelPacked(pic, kYUY2Format, afterFlags)) << name << " picture " << checked << " again";
        ++checked;
    };
    size_t pos = 0;
    while (pos < data.size()) {
        const uint32_t n = uint32_t(std::min<size_t>(65536, data.size() - pos));
        const uint32_t used = s->feedData(s, data.data() + pos, n);
        onPicture();
        if (used == 0 && !(cmd(M4V_CMD_READ_STATE) & M4V_STATE_REPORT)) break;
        pos += used;
    }
    while (s->feedData(s, nullptr, 0) != 0) onPicture();
    s->close(s);
    return checked;
}

}  // namespace

TEST(Deinterlace, SettingsModesAndFieldBits) {
    struct Case {
        const char* stream;
        uint32_t mode, fieldBits, expectFlags, afterFlags;
    } cases[] = {
        {"mpeg4_il_p.m4v", 1, 0, 0x02, 0x02},        // blend
        {"mpeg4_il_p.m4v", 2, 0, 0x01, 0x01},        // interpolate the bottom field
        {"mpeg4_il_p.m4v", 4, 0, 0x01, 0x01},        // interlaced layer: interpolate
        {"mpeg4_p_cif.m4v", 4, 0, 0x00, 0x00},       // progressive layer: Frame
        {"mpeg4_p_cif.m4v", 2, 0, 0x01, 0x01},
        {"mpeg4_il_cif.m4v", 0, 0x100, 0x01, 0x00},  // field bits hold for one call
        {"mpeg4_il_cif.m4v", 0, 0x200, 0x02, 0x00},
        {"mpeg4_il_cif.m4v", 1, 0x300, 0x01, 0x02},  // 0x100 wins
        {"mpeg4_il_cif.m4v", 4, 0x200, 0x02, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " mode " + std::to_string(c.mode) + " bits " + std::to_string(c.fieldBits));
        EXPECT_GT(checkStream(c.stream, c.mode, c.fieldBits, c.expectFlags, c.afterFlags), 0);
    }
}

namespace {

std::string binaryDir() { return M4VDEC_BINARY_DIR; }

int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

// The pictures of a raw I420 file of w x h pictures.
std::vector<ModelPicture> readI420(const std::string& path, int32_t w, int32_t h) {
    const std::vector<uint8_t> data = readFile(path);
    std::vector<ModelPicture> pics;
    const size_t luma = size_t(w) * h, chroma = size_t((w + 1) >> 1) * ((h + 1) >> 1);
    for (size_t at = 0; at + luma + 2 * chroma <= data.size(); at += luma + 2 * chroma) {
        ModelPicture p(w, h);
        std::memcpy(p.y.data(), data.data() + at, luma);
        std::memcpy(p.u.data(), data.data() + at + luma, chroma);
        std::memcpy(p.v.data(), data.data() + at + luma + chroma, chroma);
        pics.push_back(std::move(p));
    }
    return pics;
}

}  // namespace

// The sample host with --deinterlace on a stream ffmpeg encodes with
// interlaced coding: the converted file is the model's rows of the direct
// view, picture by picture; auto interpolates it and leaves a progressive
// stream as Frame, which ffmpeg's own packing of the view confirms.
TEST(Deinterlace, HostOptionOnEncodedStreams) {
    if (!m4v::peertest::ffmpegInstalled()) GTEST_SKIP() << "ffmpeg not installed";
    const std::string dir = binaryDir() + "/deinterlace-check";
    const std::string host = binaryDir() + "/m4vdec";
    ASSERT_EQ(run("mkdir -p " + dir), 0);
    struct Stream {
        const char* name;
        int32_t w, h;
        bool interlaced;
    } streams[] = {{"il576", 720, 576, true}, {"p720", 1280, 720, false}, {"p1080", 1920, 1080, false}};
    for (const Stream& st : streams) {
        SCOPED_TRACE(st.name);
        const std::string stream = dir + "/" + st.name + ".m4v";
        const std::string size = std::to_string(st.w) + "x" + std::to_string(st.h);
        ASSERT_EQ(run("ffmpeg -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
                      (st.interlaced ? "10" : "3") + " -c:v mpeg4 " +
                      (st.interlaced ? "-flags +ildct+ilme -top 1 " : "") + "-f m4v " + stream),
                  0);
        ASSERT_EQ(run(host + " " + stream + " -o " + dir + "/view.yuv"), 0);
        const std::vector<ModelPicture> view = readI420(dir + "/view.yuv", st.w, st.h);
        ASSERT_FALSE(view.empty());
        if (st.interlaced) {
            struct Mode {
                const char* option;
                uint32_t flags;
            } modes[] = {{"--deinterlace blend", 0x02}, {"--deinterlace interp", 0x01}, {"--deinterlace auto", 0x01}};
            for (const Mode& m : modes) {
                SCOPED_TRACE(m.option);
                ASSERT_EQ(run(host + " " + stream + " --fourcc YUY2 " + m.option + " -o " + dir + "/ours.yuy2"), 0);
                const std::vector<uint8_t> ours = readFile(dir + "/ours.yuy2");
                const size_t bytes = size_t(2 * st.w) * st.h;
                ASSERT_EQ(ours.size(), bytes * view.size());
                for (size_t i = 0; i < view.size(); ++i) {
                    const std::vector<uint8_t> want = modelPacked(view[i], kYUY2Format, m.flags);
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), ours.begin() + ptrdiff_t(i * bytes)))
                        << "picture " << i;
                }
            }
            continue;
        }
        // Frame in bands against ffmpeg's packing of the view with every
        // chroma row written twice.
        std::vector<uint8_t> planar422;
        for (const ModelPicture& p : view) {
            planar422.insert(planar422.end(), p.y.begin(), p.y.end());
            for (const std::vector<uint8_t>* c : {&p.u, &p.v})
                for (int32_t r = 0; r < p.h; ++r)
                    planar422.insert(planar422.end(), c->begin() + ptrdiff_t(r >> 1) * p.cw,
                                     c->begin() + ptrdiff_t((r >> 1) + 1) * p.cw);
        }
        if (FILE* f = std::fopen((dir + "/view422.yuv").c_str(), "wb")) {
            std::fwrite(planar422.data(), 1, planar422.size(), f);
            std::fclose(f);
        }
        ASSERT_EQ(run("ffmpeg -y -f rawvideo -pix_fmt yuv422p -s " + size + " -i " + dir +
                      "/view422.yuv -f rawvideo -pix_fmt yuyv422 " + dir + "/ref.yuy2"),
                  0);
        const std::vector<uint8_t> ref = readFile(dir + "/ref.yuy2");
        ASSERT_FALSE(ref.empty());
        for (const char* option : {"", "--deinterlace auto"}) {
            ASSERT_EQ(run(host + " " + stream + " --fourcc YUY2 " + option + " -o " + dir + "/ours.yuy2"), 0);
            EXPECT_EQ(readFile(dir + "/ours.yuy2"), ref) << option;
        }
    }
}
