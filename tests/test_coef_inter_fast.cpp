// The block-local TCOEF decoders against the event-by-event ones: on random
// event sequences (ordinary codes, escapes, invalid codes, units cut
// anywhere, errors raised before the block, quantisers up to 511) both
// leave the same block, result, error and reader state. Inter: MPEG-4 (both
// quantisers) and short-header pictures, with the normal and the alternative
// inter table, and the texture's block decoder. Intra: MPEG-4 levels, and
// the dequantised short-header blocks (H.263 and Annex I). The intra DC
// differential in one step against the step-by-step form.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/bitstream/vlc_tables.h"
#include "dsp/dequant.h"
#include "macroblock/coefficients.h"
#include "macroblock/mb_access.h"
#include "macroblock/texture.h"
#include "tests/bit_writer.h"

namespace m4v {
namespace {

struct Code {
    uint32_t bits = 0, length = 0;
};

// The code of every symbol of a 12-bit lookup table.
std::vector<Code> codesOf(const VLCLookupTable* table) {
    std::vector<Code> codes(256);
    for (uint32_t i = 0; i < 4096; ++i) {
        const VLCLookupTable e = table[i];
        if (e.symbol == VLC_INVALID || codes[e.symbol].length) continue;
        codes[e.symbol] = {i >> (12 - e.length), e.length};
    }
    return codes;
}

// A unit of `lead` random bits (read before the block, so that it starts
// at any reader state) and 1 to 40 random events of the table `codes`
// (short-header or MPEG-4 escapes; mostly short codes), sometimes cut
// anywhere, followed by 16 zero bytes that are not part of it.
std::vector<uint8_t> randomEvents(std::mt19937& rng, const std::vector<Code>& codes, bool shortHeader,
                                  uint32_t lead) {
    test::BitWriter w;
    w.put(rng(), lead);
    const uint32_t events = 1 + rng() % 40;
    for (uint32_t k = 0; k < events; ++k) {
        const uint32_t kind = rng() % 100;
        if (kind < 3) {
            w.put(rng(), 1 + rng() % 16);  // anything, invalid codes included
        } else if (kind < 15) {
            const Code& esc = codes[TCOEF_ESCAPE];
            w.put(esc.bits, esc.length);
            if (shortHeader) {
                w.put(rng() % 2 ? 0 : 1, 1).put(rng() % 4, 6);
                const uint32_t level = rng() % 8 ? rng() % 256 : 128;
                w.put(level, 8);
                if (level == 128) w.put(rng(), 11);
            } else {
                w.put(rng() % 3 == 2 ? 3 : rng() % 2, rng() % 3 == 2 ? 2 : 1);
                w.put(rng(), 22);
            }
        } else {
            const uint32_t s = rng() % TCOEF_SYMBOLS;
            const bool last = k + 1 == events;
            uint32_t sym = last ? 58 + s % 44 : s % 58;
            // Most of the others are short codes, as in real blocks, where
            // two events come in one first-level entry.
            while (!last && kind < 70 && codes[sym].length > 6) sym = rng() % 58;
            w.put(codes[sym].bits, codes[sym].length).put(rng(), 1);
        }
    }
    std::vector<uint8_t> unit = w.bytes();
    if (rng() % 4 == 0) unit.resize(rng() % (unit.size() + 1));
    unit.resize(unit.size() + 16, 0);
    return unit;
}

// The decoder's reader at the start of a random block: the unit, its lead
// bits read in two parts, and the error raised before the block.
void startBlock(CVideoObjectDecoder& d, const std::vector<uint8_t>& unit, uint32_t length, uint32_t leadA,
                uint32_t leadB, uint32_t errorBefore) {
    initBitReader(d.bits, unit.data(), length);
    readBits(d.bits, leadA);
    readBits(d.bits, leadB);
    d.unitError = errorBefore;
}

void expectSameReader(const BitReader& got, const BitReader& expected) {
    ASSERT_EQ(got.next, expected.next);
    ASSERT_EQ(got.bitCounter, expected.bitCounter);
    ASSERT_EQ(got.cache, expected.cache);
    ASSERT_EQ(got.overrun, expected.overrun);
}

TEST(CoefInterFast, SameAsEventByEvent) {
    CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    const std::vector<Code> interCodes = codesOf(d->tables->vlcTCOEFInter);
    const std::vector<Code> intraCodes = codesOf(d->tables->vlcTCOEFIntra);
    ASSERT_EQ(interCodes[TCOEF_ESCAPE].length, 7u);
    std::mt19937 rng(12);
    uint16_t matrix[64];
    uint32_t fastResults[3] = {};
    for (int n = 0; n < 20000; ++n) {
        const uint32_t mode = rng() % 4;  // MPEG-4 H.263 quant, MPEG quant, short header, short header + T
        const bool alternative = mode >= 2 && rng() % 3 == 0;
        const std::vector<Code>& codes = alternative ? intraCodes : interCodes;
        // Lead bits read in two parts: 15 and then 17 leave a reader whose
        // cache holds only 16 bits.
        const uint32_t leadA = rng() % 16, leadB = rng() % 18, lead = leadA + leadB;
        std::vector<uint8_t> unit = randomEvents(rng, codes, mode >= 2, lead);
        const uint32_t length = uint32_t(unit.size()) - 16;

        d->shortHeader = mode >= 2;
        d->vop.annexT = mode == 3;
        d->vol.quant_type = mode == 1;
        // Quantisers above 31 (more than 5 bits of quantiser precision)
        // saturate levels the ones up to 31 never do.
        const int32_t qp = mode < 2 && rng() % 4 == 0 ? 32 + int32_t(rng() % 480) : 1 + int32_t(rng() % 31);
        for (uint16_t& m : matrix) m = uint16_t(1 + rng() % 255);
        const uint32_t errorBefore = rng() % 50 == 0 ? UNIT_ERROR_SYNTAX : 0;
        const uint8_t* scan = rng() % 2 ? g_zigzagScan : g_alternateVerticalScan;

        alignas(16) int16_t expected[64] = {}, got[64] = {};
        startBlock(*d, unit, length, leadA, leadB, errorBefore);
        const int expectedResult = decodeInterCoefficients(*d, expected, scan, qp, matrix,
                                                           alternative ? decodeAltInterCoefficient
                                                                       : decodeInterCoefficient);
        const BitReader expectedBits = d->bits;
        const uint32_t expectedError = d->unitError;

        startBlock(*d, unit, length, leadA, leadB, errorBefore);
        const int result = decodeTcoefInterCoefficients(*d, got, scan, qp, matrix, alternative);
        SCOPED_TRACE(::testing::Message() << "case " << n << " mode " << mode << " alternative " << alternative);
        ASSERT_EQ(result, expectedResult);
        ASSERT_EQ(d->unitError, expectedError);
        ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0);
        ASSERT_NO_FATAL_FAILURE(expectSameReader(d->bits, expectedBits));
        ++fastResults[expectedError ? 2 : expectedResult == -1 ? 1 : 0];

        // The block decoder of the texture (no Annex S: no second table)
        // reports a run past index 63 as an error.
        if (alternative) continue;
        alignas(16) int16_t block[64] = {};
        startBlock(*d, unit, length, leadA, leadB, errorBefore);
        decodeInterBlockCoefficients(*d, block, scan, qp, matrix);
        ASSERT_EQ(d->unitError, expectedResult == -1 ? UNIT_ERROR_SYNTAX : expectedError);
        ASSERT_EQ(std::memcmp(block, expected, sizeof block), 0);
        ASSERT_NO_FATAL_FAILURE(expectSameReader(d->bits, expectedBits));
    }
    // Every outcome occurs often.
    for (uint32_t c : fastResults) EXPECT_GT(c, 1000u);
    destroyDecoder(d);
}

TEST(CoefIntraFast, SameAsEventByEvent) {
    CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    const std::vector<Code> interCodes = codesOf(d->tables->vlcTCOEFInter);
    const std::vector<Code> intraCodes = codesOf(d->tables->vlcTCOEFIntra);
    std::mt19937 rng(13);
    uint32_t outcomes[2] = {};
    for (int n = 0; n < 20000; ++n) {
        // MPEG-4 levels, short header H.263 or Annex I, either with Annex T
        const uint32_t mode = rng() % 5;
        const bool shortHeader = mode >= 1, advanced = mode == 2 || mode == 4;
        // Lead bits read in two parts: 15 and then 17 leave a reader whose
        // cache holds only 16 bits.
        const uint32_t leadA = rng() % 16, leadB = rng() % 18, lead = leadA + leadB;
        std::vector<uint8_t> unit =
            randomEvents(rng, shortHeader && !advanced ? interCodes : intraCodes, shortHeader, lead);
        const uint32_t length = uint32_t(unit.size()) - 16;
        d->shortHeader = shortHeader;
        d->vop.annexI = advanced;
        d->vop.annexT = mode >= 3;
        const int32_t qp = rng() % 4 == 0 ? 32 + int32_t(rng() % 480) : 1 + int32_t(rng() % 31);
        const uint32_t errorBefore = rng() % 50 == 0 ? UNIT_ERROR_SYNTAX : 0;
        const uint8_t* scan = rng() % 2 ? g_zigzagScan : g_alternateHorizontalScan;
        const int start = !shortHeader ? int(rng() % 2) : advanced ? 0 : 1;

        alignas(16) int16_t levels[64] = {}, expected[64] = {}, got[64] = {};
        startBlock(*d, unit, length, leadA, leadB, errorBefore);
        decodeIntraCoefficientsByEvent(*d, levels, start, scan);
        if (!shortHeader) {
            std::memcpy(expected, levels, sizeof levels);
        } else if (advanced) {
            dequantShortHeaderDC(levels, 2 * qp, expected);
            dequantAdvancedIntra(levels, 1, qp, expected);
        } else {
            dequantH263Intra(levels, 1, qp, expected);
        }
        const BitReader expectedBits = d->bits;
        const uint32_t expectedError = d->unitError;

        startBlock(*d, unit, length, leadA, leadB, errorBefore);
        if (shortHeader) decodeShortHeaderIntraCoefficients(*d, got, scan, qp);
        else decodeIntraCoefficients(*d, got, start, scan);
        SCOPED_TRACE(::testing::Message() << "case " << n << " mode " << mode);
        ASSERT_EQ(d->unitError, expectedError);
        ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0);
        ASSERT_NO_FATAL_FAILURE(expectSameReader(d->bits, expectedBits));
        ++outcomes[expectedError ? 1 : 0];

        // MPEG-4 levels with the H.263 method's values placed beside them.
        if (shortHeader) continue;
        alignas(16) int16_t values[64] = {}, expectedValues[64];
        std::memset(got, 0, sizeof got);
        dequantH263Plain(expectedValues, levels, uint32_t(qp), 0, nullptr);
        startBlock(*d, unit, length, leadA, leadB, errorBefore);
        decodeIntraCoefficientsAndH263Values(*d, got, values, start, scan, qp);
        ASSERT_EQ(d->unitError, expectedError);
        ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0);
        ASSERT_EQ(std::memcmp(values, expectedValues, sizeof values), 0);
        ASSERT_NO_FATAL_FAILURE(expectSameReader(d->bits, expectedBits));
    }
    for (uint32_t c : outcomes) EXPECT_GT(c, 2000u);
    destroyDecoder(d);
}

TEST(CoefIntraFast, DCDifferentialSameAsByStep) {
    CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    std::mt19937 rng(14);
    uint32_t outcomes[4] = {};  // value 0, sizes 1 to 8, sizes 9 to 12 (with a marker), error
    for (int n = 0; n < 20000; ++n) {
        // Some leading bits, up to 12 zeros (the long codes), then anything;
        // units of any length, cut anywhere.
        test::BitWriter w;
        const uint32_t lead = rng() % 24;
        w.put(rng(), lead).put(0, rng() % 13);
        for (int k = 0; k < 4; ++k) w.put(rng(), 16);
        std::vector<uint8_t> unit = w.bytes();
        unit.resize(rng() % 4 == 0 ? rng() % (unit.size() + 1) : unit.size());
        const uint32_t length = uint32_t(unit.size());
        unit.resize(unit.size() + 16, 0);
        const bool luma = rng() % 2;

        initBitReader(d->bits, unit.data(), length);
        readBits(d->bits, lead);
        d->unitError = 0;
        const int32_t expected = decodeIntraDCDifferentialByStep(bitContext(*d), luma);
        const BitReader expectedBits = d->bits;
        const uint32_t expectedError = d->unitError;

        initBitReader(d->bits, unit.data(), length);
        readBits(d->bits, lead);
        d->unitError = 0;
        const int32_t got = decodeIntraDCDifferential(bitContext(*d), luma);
        SCOPED_TRACE(::testing::Message() << "case " << n);
        ASSERT_EQ(got, expected);
        ASSERT_EQ(d->unitError, expectedError);
        ASSERT_NO_FATAL_FAILURE(expectSameReader(d->bits, expectedBits));
        ++outcomes[expectedError ? 3 : expected <= -256 || expected >= 256 ? 2 : expected ? 1 : 0];
    }
    for (uint32_t c : outcomes) EXPECT_GT(c, 300u);
    destroyDecoder(d);
}

}  // namespace
}  // namespace m4v
