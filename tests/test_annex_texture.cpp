// H.263 pictures of the stream corpus macroblock by macroblock: every picture
// decodes without a bitstream error and every one of its macroblocks is
// decoded. This holds the Annex I intra and Annex S inter texture (a wrong
// event meaning overruns a block or shifts the rest of the picture) and the
// GOB and slice start-code search (a macroblock taken for stuffing is left
// out) to the real streams of the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/dispatch.h"
#include "decoder/unit_buffer.h"
#include "tests/test_reliability_support.h"

namespace m4v {
namespace {

// Cuts the stream into units as the feed loop does and decodes each one
// straight away; after every picture it looks at what the picture loops left.
class PictureChecker final : public UnitSink {
public:
    explicit PictureChecker(CVideoObjectDecoder& d) : d_(d) {}

    void dropOutputFrame() override {}
    void attachPendingUserData() override {}
    bool decodeUnit(const InputUnit& unit) override {
        if (m4v::decodeUnit(d_, unit) == 0) return false;
        check();
        return true;
    }
    bool checkOutput() override { return false; }
    void markEndOfStream() override {}
    void memoryExhausted() override { ADD_FAILURE() << "unit buffer"; }

    uint32_t pictures = 0;

private:
    void check() {
        const uint32_t n = pictures++;
        ASSERT_NE(d_.currentFrame, nullptr) << "picture " << n;
        EXPECT_EQ(d_.unitError, 0u) << "picture " << n;
        EXPECT_FALSE(d_.skipCurrent) << "picture " << n;
        // The loops write the quantiser (1 to 31) of each macroblock they
        // decode into an array cleared for every picture.
        const CVideoFrame& f = *d_.currentFrame;
        const uint32_t count = f.info.mbWidth * f.info.mbHeight;
        ASSERT_EQ(count, d_.mbWidth * d_.mbHeight);
        uint32_t missing = 0, first = count;
        for (uint32_t m = 0; m < count; ++m) {
            if (f.mbQuantisers[m] != 0) continue;
            if (missing++ == 0) first = m;
        }
        EXPECT_EQ(missing, 0u) << "picture " << n << ": " << missing << " macroblocks not decoded, the first ("
                               << first % f.info.mbWidth << "," << first / f.info.mbWidth << ")";
    }

    CVideoObjectDecoder& d_;
};

void decodeEveryPicture(const std::string& name, uint32_t expectedPictures) {
    SCOPED_TRACE(name);
    const reliability::Bytes bytes = reliability::corpus(name + ".263");
    ASSERT_FALSE(bytes.empty());
    CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    PictureChecker checker(*d);
    // The decoder's own scanner: it also holds the stream mode the picture
    // layer reads.
    for (size_t off = 0; off < bytes.size();) {
        const uint32_t used = d->units.feed(bytes.data() + off, uint32_t(bytes.size() - off), checker);
        ASSERT_NE(used, 0u);
        off += used;
    }
    for (int i = 0; i < 3; ++i) d->units.feed(nullptr, 0, checker);
    EXPECT_EQ(checker.pictures, expectedPictures);
    destroyDecoder(d);
}

TEST(AnnexTexture, EveryMacroblockOfEveryPictureDecodes) {
    struct Case {
        const char* stream;
        uint32_t pictures;
    } const cases[] = {
        // Annex I intra events of codes that only Annex I gives their meaning
        {"h263p_i_aic", 2},
        {"h263p_i_aic_q1", 2},
        {"h263p_i_aic_q16", 1},
        {"h263p_i_aic_q31", 1},
        {"h263p_i_180x100", 4},
        // Annex K: short macroblocks right before slice start codes
        {"h263p_i_aic_q8", 2},
        {"h263p_i_slices", 2},
        {"h263p_p_slices", 13},
        // Annex S inter blocks in the alternative VLC, with and without
        // Annexes I and T
        {"h263p_p_aiv", 13},
        {"h263p_p_aiv_q2", 5},
        {"h263p_p_aiv_q16", 13},
        {"h263p_p_aic_aiv_q31", 13},
        {"h263p_p_aic", 13},
        {"h263p_p_all", 13},
        {"h263p_p_720p", 4},
        // GOB headers, and skipped macroblocks before the next picture
        {"h263_i_gob", 3},
        {"h263_p_gob", 13},
        {"h263p_i_gob", 2},
        {"h263_p_qcif", 13},
        {"h263p_p_umv", 13},
    };
    for (const Case& c : cases) decodeEveryPicture(c.stream, c.pictures);
}

}  // namespace
}  // namespace m4v
