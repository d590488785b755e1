// The block-local TCOEF inter decoder against the event-by-event one: on
// random event sequences (ordinary codes, escapes, invalid codes, units cut
// anywhere, errors raised before the block) both leave the same block, result,
// error and reader state, in MPEG-4 (both quantisers) and short-header
// pictures, with the normal and the alternative inter table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/bitstream/vlc_tables.h"
#include "macroblock/coefficients.h"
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
        test::BitWriter w;
        const uint32_t events = 1 + rng() % 40;
        for (uint32_t k = 0; k < events; ++k) {
            const uint32_t kind = rng() % 100;
            if (kind < 3) {
                w.put(rng(), 1 + rng() % 16);  // anything, invalid codes included
            } else if (kind < 15) {
                const Code& esc = codes[TCOEF_ESCAPE];
                w.put(esc.bits, esc.length);
                if (mode >= 2) {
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
                const uint32_t sym = last ? 58 + s % 44 : s % 58;
                w.put(codes[sym].bits, codes[sym].length).put(rng(), 1);
            }
        }
        std::vector<uint8_t> unit = w.bytes();
        if (rng() % 4 == 0) unit.resize(rng() % (unit.size() + 1));
        const uint32_t length = uint32_t(unit.size());
        unit.resize(unit.size() + 16, 0);

        d->shortHeader = mode >= 2;
        d->vop.annexT = mode == 3;
        d->vol.quant_type = mode == 1;
        const int32_t qp = 1 + int32_t(rng() % 31);
        for (uint16_t& m : matrix) m = uint16_t(1 + rng() % 255);
        const uint32_t errorBefore = rng() % 50 == 0 ? UNIT_ERROR_SYNTAX : 0;
        const uint8_t* scan = rng() % 2 ? g_zigzagScan : g_alternateVerticalScan;

        alignas(16) int16_t expected[64] = {}, got[64] = {};
        initBitReader(d->bits, unit.data(), length);
        d->unitError = errorBefore;
        const int expectedResult = decodeInterCoefficients(*d, expected, scan, qp, matrix,
                                                           alternative ? decodeAltInterCoefficient
                                                                       : decodeInterCoefficient);
        const BitReader expectedBits = d->bits;
        const uint32_t expectedError = d->unitError;

        initBitReader(d->bits, unit.data(), length);
        d->unitError = errorBefore;
        const int result = decodeTcoefInterCoefficients(*d, got, scan, qp, matrix, alternative);
        SCOPED_TRACE(::testing::Message() << "case " << n << " mode " << mode << " alternative " << alternative);
        ASSERT_EQ(result, expectedResult);
        ASSERT_EQ(d->unitError, expectedError);
        ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0);
        ASSERT_EQ(d->bits.next, expectedBits.next);
        ASSERT_EQ(d->bits.bitCounter, expectedBits.bitCounter);
        ASSERT_EQ(d->bits.cache, expectedBits.cache);
        ASSERT_EQ(d->bits.overrun, expectedBits.overrun);
        ++fastResults[expectedError ? 2 : expectedResult == -1 ? 1 : 0];
    }
    // Every outcome occurs often.
    for (uint32_t c : fastResults) EXPECT_GT(c, 1000u);
    destroyDecoder(d);
}

}  // namespace
}  // namespace m4v
