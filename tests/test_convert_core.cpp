// The converter's registry, its two choices, its checks, its line buffer and
// the dispatch tables' sharing rules.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "convert/converter.h"
#include "convert/formats.h"
#include "convert/kernel_set.h"
#include "convert/tables.h"
#include "test_convert_support.h"

namespace m4v::test {
namespace {

using namespace m4v::cc;

TEST(ConvertRegistry, EveryCodeAndItsIndex) {
    const struct {
        const char* code;
        int index;
    } cases[] = {
        {"I420", 0}, {"YV12", 0}, {"I422", 1}, {"YV16", 1}, {"UYVY", 3}, {"UyVy", 4}, {"YUY2", 5},
        {"YUYV", 5}, {"YuYv", 6}, {"VUYA", 7}, {"AYUV", 8}, {"BGRA", 9}, {"BGR4", 9}, {"R32C", 10},
        {"ARGB", 11}, {"argb", 11}, {"BGR3", 12}, {"R565", 13}, {"R555", 14}, {"P210", 15}, {"P216", 16},
        {"Y210", 17}, {"Y216", 18}, {"P010", 19}, {"P016", 20}, {"v210", 21}, {"R24C", 22}, {"W009", 23},
        {"W010", 24}, {"W011", 25}, {"W012", 26}, {"W209", 27}, {"W210", 28}, {"W211", 29}, {"W212", 30},
        // Letter-case variants and near misses are not registered.
        {"yuy2", -1}, {"Yuy2", -1}, {"YUy2", -1}, {"V210", -1}, {"aRGB", -1}, {"ArGB", -1}, {"yv12", -1},
        {"uyvy", -1}, {"UYvY", -1}, {"w010", -1}, {"NV12", -1}, {"BGR ", -1},
    };
    for (const auto& c : cases) {
        char name[5] = {c.code[0], c.code[1], c.code[2], c.code[3], 0};
        EXPECT_EQ(fourccToFormatIndex(fourcc(name)), c.index) << c.code;
    }
    EXPECT_EQ(fourccToFormatIndex(0), -1);
    EXPECT_EQ(registeredFourCCs().size(), 35u);
    std::set<uint32_t> distinct;
    int destinations = 0;
    for (const RegisteredFourCC& r : registeredFourCCs()) {
        distinct.insert(fourcc(r.name));
        destinations += isDestination(r.index);
    }
    EXPECT_EQ(distinct.size(), 35u);
    EXPECT_EQ(destinations, 27);
}

TEST(ConvertRegistry, DepthsBitsAndRows) {
    EXPECT_EQ(g_formatBitsPerPixel[FMT_I420], 12);
    EXPECT_EQ(g_formatBitsPerPixel[FMT_YUY2], 16);
    EXPECT_EQ(g_formatBitsPerPixel[FMT_AYUV], 32);
    EXPECT_EQ(g_formatBitsPerPixel[FMT_BGR3], 24);
    EXPECT_EQ(g_formatBitsPerPixel[FMT_P010], 24);
    EXPECT_EQ(g_formatBitsPerPixel[FMT_W212], 32);
    EXPECT_EQ(g_formatBitDepth[FMT_R565], 6);
    EXPECT_EQ(g_formatBitDepth[FMT_R555], 5);
    EXPECT_EQ(g_formatBitDepth[FMT_P216], 16);
    EXPECT_EQ(g_formatBitDepth[FMT_V210], 10);
    for (int b = 9; b <= 12; ++b) {
        EXPECT_EQ(g_formatBitDepth[FMT_W009 + b - 9], b);
        EXPECT_EQ(g_formatBitDepth[FMT_W209 + b - 9], b);
    }
    EXPECT_EQ(destinationRowBytes(FMT_YUY2, 0, 17), 34);
    EXPECT_EQ(destinationRowBytes(FMT_AYUV, 0, 17), 68);
    EXPECT_EQ(destinationRowBytes(FMT_I420, 1, 17), 9);
    EXPECT_EQ(destinationRowBytes(FMT_P010, 1, 17), 36);
    EXPECT_EQ(destinationRowBytes(FMT_V210, 0, 8), 32);
    EXPECT_EQ(destinationRowBytes(FMT_V210, 0, 12), 32);
}

TEST(ConvertChoice, KernelSetOfTheNamedCases) {
    const void* aligned[3] = {reinterpret_cast<void*>(0x10000), reinterpret_cast<void*>(0x20000),
                              reinterpret_cast<void*>(0x30000)};
    auto facts = [](const void* const* planes, std::initializer_list<int32_t> strides, int n) {
        int32_t s[3] = {0, 0, 0};
        int i = 0;
        for (int32_t v : strides) s[i++] = v;
        return alignmentFacts(planes, s, n);
    };
    const AlignmentFacts src704 = facts(aligned, {768, 384, 384}, 3);
    const AlignmentFacts yuy2_1408 = facts(aligned, {1408}, 1);
    const AlignmentFacts yuy2_1440 = facts(aligned, {1440}, 1);
    const AlignmentFacts yuy2_1424 = facts(aligned, {1424}, 1);
    const uint32_t all = 0x20 | 0x200 | 0x2000;
    EXPECT_EQ(chooseKernelSet(0x2000, src704, yuy2_1408, 704, FMT_YUY2), KS_SSE2);
    EXPECT_EQ(chooseKernelSet(all, src704, yuy2_1440, 720, FMT_YUY2), KS_MMX2);
    EXPECT_EQ(chooseKernelSet(0x20 | 0x200, src704, yuy2_1440, 720, FMT_YUY2), KS_MMX2);
    EXPECT_EQ(chooseKernelSet(0x20, src704, yuy2_1440, 720, FMT_YUY2), KS_MMX);
    EXPECT_EQ(chooseKernelSet(0x2000, src704, yuy2_1440, 720, FMT_YUY2), KS_PLAIN);
    for (uint32_t f : {0x20u, 0x220u, 0x2220u})
        EXPECT_EQ(chooseKernelSet(f, src704, yuy2_1424, 712, FMT_YUY2), KS_MMX) << f;
    // R32C: SSE2 where it may, else plain on any processor.
    EXPECT_EQ(chooseKernelSet(all, src704, facts(aligned, {2816}, 1), 704, FMT_R32C), KS_SSE2);
    EXPECT_EQ(chooseKernelSet(all, src704, facts(aligned, {2880}, 1), 720, FMT_R32C), KS_PLAIN);
    EXPECT_EQ(chooseKernelSet(all, src704, facts(aligned, {2880}, 1), 720, FMT_R24C), KS_PLAIN);
    // I422 destination whose chroma planes are 8- but not 16-byte aligned.
    const void* chroma8[3] = {reinterpret_cast<void*>(0x10000), reinterpret_cast<void*>(0x20008),
                              reinterpret_cast<void*>(0x30008)};
    const AlignmentFacts i422 = facts(chroma8, {704, 352, 352}, 3);
    EXPECT_NE(chooseKernelSet(all, src704, i422, 704, FMT_I422), KS_SSE2);
    EXPECT_EQ(chooseKernelSet(all, src704, i422, 704, FMT_I422), KS_MMX2);
    // A negative stride counts by its value's low bits.
    EXPECT_EQ(chooseKernelSet(all, src704, facts(aligned, {-1408}, 1), 704, FMT_YUY2), KS_SSE2);
}

TEST(ConvertChoice, VariantPrecedence) {
    const struct {
        uint32_t flags;
        ConvertVariant variant;
        uint32_t fieldSelect;
    } cases[] = {
        {0x0301, V_FIELD_INTERP, 0}, {0x0701, V_FIELD_INTERP, 1}, {0x0900, V_FIELD_SWAP, 0},
        {0x0B00, V_CHROMA_FILTER_FIELD, 0}, {0x0A00, V_CHROMA_FILTER, 0}, {0x0402, V_BLEND, 0},
        {0x0003, V_FRAME, 0}, {0x0100, V_FIELD, 0}, {0x0200, V_CHROMA_FILTER, 0}, {0x0300, V_CHROMA_FILTER_FIELD, 0},
        {0x2000, V_FRAME, 0}, {0x2001, V_FIELD_INTERP, 0}, {0x2002, V_BLEND, 0}, {0x0400, V_FRAME, 0},
        {0x0104, V_FIELD, 0},
    };
    for (const auto& c : cases) {
        const VariantChoice v = chooseVariant(c.flags);
        EXPECT_EQ(v.variant, c.variant) << std::hex << c.flags;
        EXPECT_EQ(v.fieldSelect, c.fieldSelect) << std::hex << c.flags;
    }
}

TEST(ConvertTables, SharedEntriesHoldTheSameDriver) {
    for (int s = 0; s < kKernelSetCount; ++s) {
        const ConvertTable& t = convertTable(KernelSet(s));
        for (int layout = 0; layout < kLayoutCount; ++layout)
            for (int d = 0; d < kDestinationCount; ++d) {
                const VariantMap m = servingVariants(layout, d);
                for (int v = 0; v < kVariantCount; ++v)
                    EXPECT_EQ(t[convertTableIndex(layout, d, v)], t[convertTableIndex(layout, d, m[v])])
                        << s << " " << layout << " " << d << " " << v;
            }
        // The 4:4:4 destinations' six-tap entries are their frame and field drivers.
        for (int d : {FMT_AYUV, FMT_VUYA}) {
            EXPECT_NE(t[convertTableIndex(0, d, V_FRAME)], nullptr);
            EXPECT_EQ(t[convertTableIndex(0, d, V_CHROMA_FILTER)], t[convertTableIndex(0, d, V_FRAME)]);
            EXPECT_EQ(t[convertTableIndex(0, d, V_CHROMA_FILTER_FIELD)], t[convertTableIndex(0, d, V_FIELD)]);
        }
        // Each packed destination and set has drivers of its own.
        std::set<DriverFn> own;
        for (int d : {FMT_UYVY, FMT_UyVy, FMT_YUY2, FMT_YuYv, FMT_AYUV, FMT_VUYA})
            for (int v : {V_FRAME, V_FIELD, V_FIELD_SWAP}) own.insert(t[convertTableIndex(0, d, v)]);
        EXPECT_EQ(own.size(), 18u);
    }
    EXPECT_NE(convertTable(KS_PLAIN)[convertTableIndex(0, FMT_YUY2, V_FRAME)],
              convertTable(KS_SSE2)[convertTableIndex(0, FMT_YUY2, V_FRAME)]);
    EXPECT_EQ(convertTableIndex(1, 22, 6), 321);
}

// One small conversion whose pieces a case changes.
struct Conversion {
    int32_t w = 32, h = 4;
    uint32_t srcCode = fourcc("YV12"), dstCode = fourcc("YUY2");
    int32_t srcStride[3] = {32, 16, 16};
    int32_t dstStride = 64;
    bool nullSrcPlane = false, nullDst = false;
};

int32_t run(const Conversion& s) {
    const int bps = s.srcCode == fourcc("W010") ? 2 : 1;
    const int32_t rows = s.h > 0 ? s.h : 1;
    // Planes laid out for the strides the case passes (a negative stride
    // walks up from the highest row).
    auto laid = [](int32_t stride, int32_t bytes) { return stride < 0 ? -std::max(-stride, bytes) : std::max(stride, bytes); };
    GuardedPlane y(rows, int64_t(s.w) * bps, laid(s.srcStride[0], s.w * bps));
    GuardedPlane v((rows + 1) / 2, int64_t((s.w + 1) / 2) * bps, std::max(s.srcStride[1], (s.w + 1) / 2 * bps));
    GuardedPlane u((rows + 1) / 2, int64_t((s.w + 1) / 2) * bps, std::max(s.srcStride[2], (s.w + 1) / 2 * bps));
    GuardedPlane dst(rows, 2 * s.w, laid(s.dstStride, 2 * s.w));
    y.fillRows(1), u.fillRows(2), v.fillRows(3), dst.fillRows(0xEE);
    const PictureDesc src = describe(s.srcCode, s.w, s.h, y.origin(), s.srcStride[0], s.nullSrcPlane ? nullptr : v.origin(),
                                     s.srcStride[1], u.origin(), s.srcStride[2]);
    const PictureDesc d = describe(s.dstCode, 0, 0, s.nullDst ? nullptr : dst.origin(), s.dstStride);
    ConverterPtr c = makeConverter(kFeaturesUpTo[3]);
    const int32_t r = c->convert(c.get(), &d, &src, 0x2000);
    const std::vector<uint8_t> out = dst.bytes();
    const bool untouched = std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; });
    if (r == 0 || s.h <= 0) EXPECT_TRUE(untouched) << "a refused conversion wrote";
    else EXPECT_FALSE(untouched);
    EXPECT_TRUE(dst.gapsIntact());
    return r;
}

TEST(ConvertChecks, RefusalsAndAcceptances) {
    struct Case {
        const char* what;
        void (*change)(Conversion&);
        int32_t result;
    };
    const Case cases[] = {
        {"baseline", [](Conversion&) {}, 1},
        {"destination not registered", [](Conversion& s) { s.dstCode = fourcc("yuy2"); }, 0},
        {"destination is source-only", [](Conversion& s) { s.dstCode = fourcc("W010"); }, 0},
        {"source is packed", [](Conversion& s) { s.srcCode = fourcc("YUY2"); }, 0},
        {"source not registered", [](Conversion& s) { s.srcCode = fourcc("NV12"); }, 0},
        {"width 15", [](Conversion& s) { s.w = 15; }, 0},
        {"width 16", [](Conversion& s) { s.w = 16; }, 1},
        {"width 17", [](Conversion& s) { s.w = 17, s.srcStride[0] = 17, s.srcStride[1] = s.srcStride[2] = 9, s.dstStride = 34; }, 1},
        {"width 32768", [](Conversion& s) { s.w = 32768, s.srcStride[0] = 32768, s.srcStride[1] = s.srcStride[2] = 16384, s.dstStride = 65536; s.h = 1; }, 0},
        {"width 32767", [](Conversion& s) { s.w = 32767, s.srcStride[0] = 32767, s.srcStride[1] = s.srcStride[2] = 16384, s.dstStride = 65534; s.h = 1; }, 1},
        {"height 0", [](Conversion& s) { s.h = 0; }, 1},
        {"height negative", [](Conversion& s) { s.h = -4; }, 1},
        {"luma stride below the width", [](Conversion& s) { s.srcStride[0] = 31; }, 0},
        {"luma stride 0", [](Conversion& s) { s.srcStride[0] = 0; }, 0},
        {"luma stride negative and short", [](Conversion& s) { s.srcStride[0] = -31; }, 0},
        {"luma stride negative", [](Conversion& s) { s.srcStride[0] = -32; }, 1},
        {"chroma stride below half the width", [](Conversion& s) { s.srcStride[2] = 15; }, 0},
        {"chroma stride of an odd width", [](Conversion& s) { s.w = 17, s.srcStride[0] = 17, s.srcStride[1] = s.srcStride[2] = 8, s.dstStride = 34; }, 0},
        {"destination stride below its row", [](Conversion& s) { s.dstStride = 63; }, 0},
        {"destination stride negative", [](Conversion& s) { s.dstStride = -64; }, 1},
        {"null source plane", [](Conversion& s) { s.nullSrcPlane = true; }, 0},
        {"null destination plane", [](Conversion& s) { s.nullDst = true; }, 0},
        {"16-bit source stride of 8-bit rows", [](Conversion& s) { s.srcCode = fourcc("W010"); }, 0},
        {"16-bit source", [](Conversion& s) { s.srcCode = fourcc("W010"), s.srcStride[0] = 64, s.srcStride[1] = s.srcStride[2] = 32; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conversion s;
        c.change(s);
        EXPECT_EQ(run(s), c.result);
    }
}

// Every source layout converts into every destination in every variant
// and set: no entry of the generated tables is left empty.
TEST(ConvertChecks, EveryEntryOfEveryTableIsBuilt) {
    for (int s = 0; s < kKernelSetCount; ++s)
        for (int i = 0; i < kConvertTableSize; ++i)
            EXPECT_NE(convertTable(KernelSet(s))[i], nullptr)
                << kKernelSetNames[s] << " layout " << i / (kDestinationCount * kVariantCount) << " destination "
                << i / kVariantCount % kDestinationCount << " " << kVariantNames[i % kVariantCount];
}

TEST(ConvertLineBuffer, GrowsOnlyForLongerRows) {
    ConverterPtr c = makeConverter(0);
    auto convertWithStride = [&](int32_t stride) {
        GuardedPlane y(2, 32, stride), v(1, 16, stride / 2), u(1, 16, stride / 2), dst(2, 64, 64);
        const PictureDesc src = describe(fourcc("YV12"), 32, 2, y.origin(), stride, v.origin(), stride / 2,
                                         u.origin(), stride / 2);
        const PictureDesc d = describe(fourcc("YUY2"), 0, 0, dst.origin(), 64);
        EXPECT_EQ(c->convert(c.get(), &d, &src, 0), 1);
    };
    EXPECT_EQ(c->state->lineBuffer, nullptr);
    convertWithStride(40);
    EXPECT_EQ(c->state->lineBufferRowBytes, 64u);  // rounded up to 32
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->state->lineBuffer) % 16, 0u);
    const uint8_t* first = c->state->lineBuffer;
    convertWithStride(64);
    EXPECT_EQ(c->state->lineBuffer, first);
    convertWithStride(32);
    EXPECT_EQ(c->state->lineBuffer, first);
    EXPECT_EQ(c->state->lineBufferRowBytes, 64u);
    convertWithStride(96);
    EXPECT_EQ(c->state->lineBufferRowBytes, 96u);
    EXPECT_EQ(lineSlotOffset(15, 96) + 4 * 96, kLineBufferRows * 96);
}

TEST(ConvertAllocator, AlignedBlocksAndOverflow) {
    for (size_t align : {0, 1, 16, 64, 4096}) {
        void* p = ccAllocAligned(std::malloc, 100, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (align ? align : 1), 0u);
        std::memset(p, 0, 100);
        ccFreeAligned(std::free, p);
    }
    EXPECT_EQ(ccAllocAligned(std::malloc, SIZE_MAX - 8, 16), nullptr);
    EXPECT_EQ(ccAllocAligned(std::malloc, 16, 24), nullptr);  // not a power of two
}

// The lookup function supplies the allocation pair only as a whole.
int g_lookupAllocs = 0;
void* countingMalloc(size_t n) { ++g_lookupAllocs; return std::malloc(n); }
void* lookupBoth(const char* name) {
    if (std::string(name) == "malloc") return reinterpret_cast<void*>(countingMalloc);
    if (std::string(name) == "free") return reinterpret_cast<void*>(static_cast<void (*)(void*)>(std::free));
    return nullptr;
}
void* lookupMallocOnly(const char* name) {
    return std::string(name) == "malloc" ? reinterpret_cast<void*>(countingMalloc) : nullptr;
}

TEST(ConvertAllocator, LookupPairOrStandardLibrary) {
    g_lookupAllocs = 0;
    destroyColorConverter(createColorConverter(lookupBoth));
    EXPECT_EQ(g_lookupAllocs, 1);
    g_lookupAllocs = 0;
    destroyColorConverter(createColorConverter(lookupMallocOnly));
    EXPECT_EQ(g_lookupAllocs, 0);
    ColorConverter* c = createColorConverter(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->convert, &convertPicture);
    EXPECT_GE(c->state->workerCount, 1u);
    EXPECT_LE(c->state->workerCount, 64u);
    destroyColorConverter(c);
}

}  // namespace
}  // namespace m4v::test
