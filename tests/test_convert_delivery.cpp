// Delivery of decoded pictures into the host's buffers through command
// 0x10007: every packed FourCC equals the packing of the direct view, in
// every kernel set the decoder is made for; refused deliveries write
// nothing and still count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "convert/converter.h"
#include "convert/formats.h"
#include "convert/kernel_set.h"
#include "interface/stream.h"
#include "m4vdec.h"
#include "test_convert_planes.h"
#include "test_convert_support.h"
#include "tests/test_headers_support.h"

namespace m4v::test {
namespace {

std::vector<uint8_t> readStream(const std::string& name) { return readFile(corpusDir() + name); }

uint32_t cmd(StreamInterface* s, uint32_t code, uint32_t arg = 0, void* data = nullptr, uint32_t size = 0) {
    return s->control(s, arg, code, data, size);
}

uint32_t delivered(StreamInterface* s) {
    uint32_t counters[2] = {0, 0};
    cmd(s, M4V_CMD_GET_PICTURE_COUNTERS, M4V_COUNTERS_ARG, counters, 8);
    return counters[0];
}

// Feeds a whole stream, calling `onRelease` for each released picture.
template <class F>
void decodeEach(const std::vector<uint8_t>& data, uint32_t features, uint32_t outputModeArg, F&& onRelease) {
    StreamInterface* s = openStreamWithFeatures(nullptr, features);
    cmd(s, M4V_CMD_SET_OPTIONS, M4V_FLAG_DISPLAY_ORDER);
    cmd(s, M4V_CMD_SET_OUTPUT_MODE, outputModeArg);
    auto check = [&] {
        const uint32_t st = cmd(s, M4V_CMD_READ_STATE);
        if (st & M4V_STATE_RELEASED) onRelease(s, st);
    };
    for (size_t pos = 0; pos < data.size();) {
        const uint32_t used = s->feedData(s, data.data() + pos, uint32_t(std::min<size_t>(data.size() - pos, 4096)));
        pos += used;
        check();
    }
    while (s->feedData(s, nullptr, 0)) check();
    s->close(s);
}

// The packing of the direct view, row after row.
std::vector<uint8_t> packView(int f, const PictureDesc& view) {
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < view.height; ++r) {
        const auto row = packedRowModel(f, view.plane[0] + int64_t(r) * view.stride[0],
                                        view.plane[2] + int64_t(r / 2) * view.stride[2],
                                        view.plane[1] + int64_t(r / 2) * view.stride[1], view.width);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Every released picture of QCIF, CIF and 1280x720 streams and of one of a
// width no SIMD set takes, decoded in each kernel set: check(stream, view, n)
// gets the n-th picture's direct view and delivers it into a buffer of its
// own. The descriptor stays attached after a delivery (the next release
// would convert into it on its own): it is detached once the check is done,
// before anything is fed again.
template <class Check>
void checkEveryViewInEverySet(Check check) {
    for (const char* name : {"h263_p_qcif.263", "mpeg4_b_cif.m4v", "mpeg4_i_720p.m4v", "mpeg4_b_180x100.m4v"}) {
        const auto data = readStream(name);
        ASSERT_FALSE(data.empty()) << name;
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE(std::string(name) + " kernel sets up to " + cc::kKernelSetNames[s]);
            int pictures = 0;
            decodeEach(data, kFeaturesUpTo[s], 0, [&](StreamInterface* st, uint32_t) {
                PictureDesc view{};
                ASSERT_EQ(cmd(st, M4V_CMD_GET_PICTURE, 0, &view, sizeof view), 0u);
                check(st, view, pictures++);
                cmd(st, M4V_CMD_SET_OUTPUT_MODE, 0, nullptr);
            });
            EXPECT_GE(pictures, 1);
        }
    }
}

TEST(ConvertDelivery, PackedPicturesEqualThePackedDirectView) {
    const char* const packed[] = {"YUY2", "YUYV", "UYVY", "YuYv", "UyVy", "AYUV", "VUYA"};
    checkEveryViewInEverySet([&](StreamInterface* st, const PictureDesc& view, int n) {
        const char* code = packed[n % 7];
        const int f = cc::fourccToFormatIndex(M4V_FOURCC(code[0], code[1], code[2], code[3]));
        const int64_t rowBytes = cc::destinationRowBytes(f, 0, view.width);
        GuardedPlane dst(view.height, rowBytes, int32_t((rowBytes + 63) & ~63));
        PictureDesc desc{};
        desc.fourcc = M4V_FOURCC(code[0], code[1], code[2], code[3]);
        desc.plane[0] = dst.origin();
        desc.stride[0] = dst.stride();
        ASSERT_EQ(cmd(st, M4V_CMD_GET_PICTURE, 0, &desc, sizeof desc), 0u) << code;
        EXPECT_EQ(dst.bytes(), packView(f, view)) << code << " picture " << n;
        EXPECT_TRUE(dst.gapsIntact());
    });
}

TEST(ConvertDelivery, RefusedDeliveriesWriteNothingAndCount) {
    const auto data = readStream("h263_p_qcif.263");  // 176x144
    ASSERT_FALSE(data.empty());
    struct Case {
        const char* what;
        void (*change)(PictureDesc&);
        uint32_t result;
    };
    const Case cases[] = {
        {"as sized", [](PictureDesc&) {}, 0},
        {"width and height as the picture", [](PictureDesc& d) { d.width = 176, d.height = 144; }, 0},
        {"larger buffer", [](PictureDesc& d) { d.width = 200, d.height = 150; }, 0},
        {"plane 0 left out", [](PictureDesc& d) { d.plane[0] = nullptr; }, M4V_E_INVALIDARG},
        {"width below the picture's", [](PictureDesc& d) { d.width = 175; }, M4V_E_INVALIDARG},
        {"height below the picture's", [](PictureDesc& d) { d.height = 143, d.width = 176; }, M4V_E_INVALIDARG},
        {"stride below the row", [](PictureDesc& d) { d.stride[0] = 351; }, M4V_E_INVALIDARG},
        {"bottom-up", [](PictureDesc& d) { d.plane[0] += 143 * 352, d.stride[0] = -352; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int releases = 0;
        decodeEach(data, kFeaturesUpTo[3], 0, [&](StreamInterface* st, uint32_t) {
            if (releases++ != 1) return;
            GuardedPlane dst(144, 352, 352);
            dst.fillRows(0x77);
            PictureDesc desc{};
            desc.fourcc = M4V_FOURCC('Y', 'U', 'Y', '2');
            desc.plane[0] = dst.row(0);
            desc.stride[0] = 352;
            c.change(desc);
            const uint32_t before = delivered(st);
            EXPECT_EQ(cmd(st, M4V_CMD_GET_PICTURE, 0, &desc, sizeof desc), c.result);
            EXPECT_EQ(delivered(st), before + 1);
            const auto bytes = dst.bytes();
            const bool untouched = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0x77; });
            EXPECT_EQ(untouched, c.result != 0);
            cmd(st, M4V_CMD_SET_OUTPUT_MODE, 0, nullptr);
        });
        EXPECT_GT(releases, 1);
    }
}

TEST(ConvertDelivery, SkippedPicturesAreOnlyCounted) {
    // Only I-pictures decoded: the others are released as skipped.
    const auto data = readStream("mpeg4_b_cif.m4v");
    ASSERT_FALSE(data.empty());
    int skipped = 0, converted = 0;
    decodeEach(data, kFeaturesUpTo[3], 1, [&](StreamInterface* st, uint32_t state) {
        GuardedPlane dst(288, 704, 704);
        dst.fillRows(0x77);
        PictureDesc desc{};
        desc.fourcc = M4V_FOURCC('Y', 'U', 'Y', '2');
        desc.plane[0] = dst.origin();
        desc.stride[0] = 704;
        const uint32_t before = delivered(st);
        EXPECT_EQ(cmd(st, M4V_CMD_GET_PICTURE, 0, &desc, sizeof desc), 0u);
        EXPECT_EQ(delivered(st), before + 1);
        const auto bytes = dst.bytes();
        const bool untouched = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0x77; });
        const bool isSkipped = !(state & M4V_STATE_DECODED);
        EXPECT_EQ(untouched, isSkipped);
        (isSkipped ? skipped : converted)++;
        cmd(st, M4V_CMD_SET_OUTPUT_MODE, 1, nullptr);
    });
    EXPECT_GT(skipped, 0);
    EXPECT_GT(converted, 0);
}

// Planar, semi-planar and 16-bit deliveries equal their models of the
// direct view, each written plane from the host's descriptor.
TEST(ConvertDelivery, PlanarAndDeepPicturesEqualTheirModelsOfTheView) {
    const char* const codes[] = {"I420", "YV12", "I422", "YV16", "P010", "P016",
                                 "P210", "P216", "Y210", "Y216", "v210"};
    checkEveryViewInEverySet([&](StreamInterface* st, const PictureDesc& view, int n) {
        const cc::test::Source420 picture(view);
        const char* code = codes[n % std::size(codes)];
        cc::test::DestPlanes d(code, int32_t(view.width), int32_t(view.height));
        ASSERT_EQ(cmd(st, M4V_CMD_GET_PICTURE, 0, &d.desc, sizeof d.desc), 0u) << code;
        const bool deep = code[0] == 'P' || code[1] == '2' || code[0] == 'v';
        std::vector<std::vector<uint8_t>> want;
        if (deep) {
            for (const auto& f : cc::test::kDeep)
                if (std::string(f.code) == code) want = cc::test::deepModel(picture, f);
        } else {
            want = cc::test::planarModel(picture, code, cc::test::Plan::Copy);
        }
        ASSERT_EQ(want.size(), d.planes.size()) << code;
        for (size_t p = 0; p < want.size(); ++p) {
            EXPECT_EQ(d.planes[p]->bytes(), want[p]) << code << " plane " << p << " picture " << n;
            EXPECT_TRUE(d.planes[p]->gapsIntact()) << code << " plane " << p;
        }
    });
}

// A destination plane the format writes left out: refused, nothing written.
TEST(ConvertDelivery, MissingPlaneOfAPlanarDestinationIsRefused) {
    const auto data = readStream("h263_p_qcif.263");  // 176x144
    ASSERT_FALSE(data.empty());
    struct Case {
        const char* code;
        int plane;
    };
    for (const Case c : {Case{"I422", 1}, {"YV16", 2}, {"P010", 1}, {"P210", 1}, {"I422", 0}}) {
        SCOPED_TRACE(testing::Message() << c.code << " without plane " << c.plane);
        int releases = 0;
        decodeEach(data, kFeaturesUpTo[3], 0, [&](StreamInterface* st, uint32_t) {
            if (releases++ != 1) return;
            cc::test::DestPlanes d(c.code, 176, 144);
            for (auto& p : d.planes) p->fillRows(0x77);
            d.desc.plane[c.plane] = nullptr;
            const uint32_t before = delivered(st);
            EXPECT_EQ(cmd(st, M4V_CMD_GET_PICTURE, 0, &d.desc, sizeof d.desc), M4V_E_INVALIDARG);
            EXPECT_EQ(delivered(st), before + 1);
            for (auto& p : d.planes) {
                const auto bytes = p->bytes();
                EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0x77; }));
            }
            cmd(st, M4V_CMD_SET_OUTPUT_MODE, 0, nullptr);
        });
        EXPECT_GT(releases, 1);
    }
}

// The sample host's --fourcc list names exactly the codes the library converts.
TEST(ConvertDelivery, HostListsExactlyTheConvertedCodes) {
    FILE* p = popen((std::string(M4VDEC_BINARY_DIR) + "/m4vdec --fourcc list").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> listed;
    char line[64];
    while (std::fgets(line, sizeof line, p)) listed.insert(std::string(line, strcspn(line, "\n")));
    ASSERT_EQ(pclose(p), 0);
    std::set<std::string> converted;
    for (const cc::RegisteredFourCC& r : cc::registeredFourCCs())
        if (cc::converts420(cc::fourcc(r.name))) converted.insert(r.name);
    EXPECT_EQ(listed, converted);
}

}  // namespace
}  // namespace m4v::test
