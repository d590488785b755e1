// Planar and semi-planar destinations split into bands: each band's chroma
// rows land at the band's own rows (half a band's rows for 4:2:0 chroma, a
// whole band's for 4:2:2), so the banded picture equals the one-call one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/bands.h"
#include "test_convert_planes.h"

namespace m4v::cc {
namespace {

using test::DestPlanes;
using test::Source420;
using test::SourcePlanes;

TEST(ConvertDepthBands, BandedEqualsOneCall) {
    setBandWorkerCountForTesting(8);
    struct Case {
        int32_t w, h;
        bool chroma422;
    };
    for (const Case k : {Case{1920, 1080, false}, {1280, 720, false}, {1920, 1080, true}}) {
        const int32_t w = k.w, h = k.h;
        const Source420 s(w, h, 8, uint32_t(w + h), k.chroma422);
        SourcePlanes src(s);
        for (const std::string code : {"I422", "P210", "I420", "P010", "v210"})
            for (const auto& fs : test::kFeatureSets) {
                // 4:2:2 sources: one code of each row rule.
                if (k.chroma422 && (code == "I422" || code == "P010")) continue;
                SCOPED_TRACE(testing::Message() << code << " " << fs.name << " " << w << "x" << h << " 4:2:2 "
                                                << k.chroma422);
                DestPlanes one(code.c_str(), w, h), banded(code.c_str(), w, h);
                const m4v::test::ConverterPtr c = m4v::test::makeConverter(fs.features);
                ASSERT_EQ(c->convert(c.get(), &one.desc, &src.desc, 0x1000), 1);
                EXPECT_EQ(liveWorkers(c->state->workers), 0u);
                // v210 is split without being asked.
                ASSERT_EQ(c->convert(c.get(), &banded.desc, &src.desc, code == "v210" ? 0 : 0x2000), 1);
                EXPECT_EQ(liveWorkers(c->state->workers), 8u);
                for (size_t p = 0; p < one.planes.size(); ++p) {
                    ASSERT_EQ(banded.planes[p]->bytes(), one.planes[p]->bytes()) << "plane " << p;
                    ASSERT_TRUE(banded.planes[p]->gapsIntact()) << "plane " << p;
                }
            }
    }
    setBandWorkerCountForTesting(0);
}

}  // namespace
}  // namespace m4v::cc
