// The RGB codes end to end through the sample host: `--fourcc CODE` for each
// RGB code equals the plain model's conversion (schedules, filters and the
// plain row kernels, whose bytes the formulas prove) of the host's own
// planar output, at sizes that take every kernel set and the band split,
// and with the host's deinterlace options.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert_filter_model.h"
#include "test_convert_support.h"
#include "test_reliability_support.h"

namespace m4v::test {
namespace {

using reliability::readFile;

int runHost(const std::string& args) {
    return std::system((std::string(M4VDEC_BINARY_DIR) + "/m4vdec " + args + " 2>/dev/null").c_str());
}

struct Code {
    const char* name;
    int format;
};
const Code kCodes[] = {{"ARGB", cc::FMT_ARGB}, {"argb", cc::FMT_ARGB}, {"BGRA", cc::FMT_BGRA},
                       {"BGR4", cc::FMT_BGRA}, {"R32C", cc::FMT_R32C}, {"BGR3", cc::FMT_BGR3},
                       {"R24C", cc::FMT_R24C}, {"R565", cc::FMT_R565}, {"R555", cc::FMT_R555}};

TEST(ConvertRgbHost, EveryCodeEqualsThePlainModelOfTheView) {
    struct Case {
        const char* stream;
        int32_t w, h;
        const char* options;
        uint32_t flags;  // the variant the options give
    } cases[] = {
        {"streams/mpeg4_p_180x100.m4v", 180, 100, "", 0},  // the plain set for every code
        {"streams/h263_p_qcif.263", 176, 144, "", 0},
        {"tests/data/rgb_host_168x144.m4v", 168, 144, "", 0},  // the MMX set
        {"tests/data/rgb_host_720x486.m4v", 720, 486, "", 0},  // the MMX set too
        {"streams/mpeg4_p_cif.m4v", 352, 288, "", 0},
        {"streams/mpeg4_p_720p.m4v", 1280, 720, "", 0},        // SSE2 in bands
        {"tests/data/delivery_1080p.m4v", 1920, 1080, "", 0},  // SSE2 in bands
        {"streams/mpeg4_il_p.m4v", 720, 576, "--deinterlace blend", 0x02},
        {"streams/mpeg4_il_p.m4v", 720, 576, "--deinterlace interp", 0x01},
    };
    const std::string dir = std::string(M4VDEC_BINARY_DIR) + "/convert-rgb-host";
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    for (const Case& c : cases) {
        const std::string stream = std::string(M4VDEC_SOURCE_DIR) + "/" + c.stream;
        const std::string view = dir + "/view.yuv";
        ASSERT_EQ(runHost(stream + " --frames 2 " + c.options + " -o " + view), 0) << c.stream;
        const std::vector<uint8_t> planes = readFile(view);
        ModelPicture pic(c.w, c.h);
        const size_t frame = pic.y.size() + 2 * pic.u.size();
        ASSERT_TRUE(!planes.empty() && planes.size() % frame == 0) << c.stream;
        const size_t pictures = planes.size() / frame;
        for (const Code& code : kCodes) {
            SCOPED_TRACE(std::string(c.stream) + " " + c.options + " " + code.name);
            const std::string out = dir + "/out.rgb";
            ASSERT_EQ(runHost(stream + " --frames 2 " + c.options + " --fourcc " + code.name + " -o " + out), 0);
            const std::vector<uint8_t> ours = readFile(out);
            const size_t bytes = size_t(c.w) * packedBytesPerPixel(code.format) * size_t(c.h);
            ASSERT_EQ(ours.size(), bytes * pictures);
            for (size_t n = 0; n < pictures; ++n) {
                // The host's output is I420: Y, U, V.
                const uint8_t* p = planes.data() + n * frame;
                pic.y.assign(p, p + pic.y.size());
                pic.u.assign(p + pic.y.size(), p + pic.y.size() + pic.u.size());
                pic.v.assign(p + pic.y.size() + pic.u.size(), p + frame);
                const std::vector<uint8_t> want = modelPacked(pic, code.format, c.flags);
                const std::vector<uint8_t> got(ours.begin() + ptrdiff_t(n * bytes), ours.begin() + ptrdiff_t((n + 1) * bytes));
                if (code.format == cc::FMT_R32C) EXPECT_TRUE(r32cOnlyGreensRaised(got, want)) << "picture " << n;
                else EXPECT_TRUE(got == want) << "picture " << n;
            }
        }
    }
}

}  // namespace
}  // namespace m4v::test
