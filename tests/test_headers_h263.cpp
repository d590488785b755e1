// H.263 picture, GOB and slice headers built bit by bit: PLUSPTYPE with
// UFEP 0 and 1, custom formats and clocks, PB-frames, PEI/PSUPP, every
// failure, and the clock.
#include <functional>

#include "tests/test_headers_support.h"

namespace m4v::test {
namespace {

// One field per header syntax element, written by writePicture exactly as given and without
// checks, so a test can also build illegal headers. The defaults describe an intra QCIF picture
// with quantiser 5.
struct PicSpec {
    uint32_t tr = 0;
    uint32_t format = 2;  // 7: PLUSPTYPE
    uint32_t inter = 0, umv = 0, sac = 0, ap = 0, pb = 0;
    // PLUSPTYPE
    uint32_t ufep = 1, extFormat = 2;
    // The eleven mode flags go out in this order, one bit each. pcf also matters without OPPTYPE:
    // ETR and the 5-bit TRB depend on it even when ufep is 0.
    uint32_t pcf = 0, eUmv = 0, eSac = 0, eAp = 0, aic = 0, df = 0, ss = 0, rps = 0, isd = 0, aiv = 0, mq = 0;
    uint32_t oppOne = 1, oppReserved = 0;
    uint32_t pictureType = 0, rpr = 0, rru = 0, rtype = 0, mppOne = 1;
    uint32_t cpm = 0, psbi = 1;
    // Width is (pwi + 1) * 4 and height is phi * 4, so 43 and 36 give 176x144. These count only
    // with extFormat 6, and the epar pair only with par 15.
    uint32_t par = 1, pwi = 43, phi = 36, eparWidth = 0, eparHeight = 0;
    // The picture clock is 1800000 / (divisor * 1000) Hz, or divisor * 1001 when conversion is 1.
    // Divisor 60 with conversion 0 gives 30 Hz.
    uint32_t conversion = 0, divisor = 60, etr = 0;
    uint32_t uuiOne = 1;  // UUI "1" (else "01")
    uint32_t rectangular = 0, arbitrary = 0;
    uint32_t trp = 1;     // RPS: TRPI 1 and a TRP
    uint32_t pquant = 5, trb = 2, dbquant = 1;
    std::vector<uint32_t> psupp;
};

// Follows the last header bit. A parser that stops one bit early reads the closing PEI 0 first and
// gets 0x52 instead of 0xA5, so a wrong field width shows up at once.
constexpr uint32_t SENTINEL = 0xA5;

// The picture header, a sentinel byte, and the next picture start code.
std::vector<uint8_t> writePicture(const PicSpec& p) {
    BitWriter w;
    // 22-bit start code, 8-bit TR, the fixed bits "10", three flags left at 0 and the 3-bit source
    // format: 38 bits before the two layouts part.
    w.put(0b0000000000000000100000, 22).put(p.tr, 8).put(0b10, 2).put(0, 3).put(p.format, 3);
    const bool plus = p.format == 7;
    if (!plus) {
        w.put(p.inter, 1).put(p.umv, 1).put(p.sac, 1).put(p.ap, 1).put(p.pb, 1);
    } else {
        w.put(p.ufep, 3);
        // OPPTYPE is 18 bits: format, eleven flags, a bit that must be 1 and three reserved zeros.
        // With any other UFEP it is left out, and the decoder has to rely on the modes of an
        // earlier header.
        if (p.ufep == 1) {
            w.put(p.extFormat, 3);
            for (uint32_t f : {p.pcf, p.eUmv, p.eSac, p.eAp, p.aic, p.df, p.ss, p.rps, p.isd, p.aiv, p.mq}) w.put(f, 1);
            w.put(p.oppOne, 1).put(p.oppReserved, 3);
        }
        w.put(p.pictureType, 3).put(p.rpr, 1).put(p.rru, 1).put(p.rtype, 1).put(0, 2).put(p.mppOne, 1);
        // CPM sits here in the PLUSPTYPE layout, but after PQUANT in the baseline one, hence the
        // second copy of these two lines below.
        w.put(p.cpm, 1);
        if (p.cpm) w.put(p.psbi, 2);
        // The fixed 1 bit between width and height is part of the syntax. The two extended aspect
        // ratio bytes follow only for code 15.
        if (p.ufep == 1 && p.extFormat == 6) {
            w.put(p.par, 4).put(p.pwi, 9).put(1, 1).put(p.phi, 9);
            if (p.par == 15) w.put(p.eparWidth, 8).put(p.eparHeight, 8);
        }
        // The clock definition is sent only with UFEP 1, while ETR is sent in every PLUSPTYPE
        // header that has a custom clock. A UFEP 0 spec that continues such a stream must
        // therefore set pcf itself.
        if (p.ufep == 1 && p.pcf) w.put(p.conversion, 1).put(p.divisor, 7);
        if (p.pcf) w.put(p.etr, 2);
        if (p.ufep == 1) {
            if (p.eUmv) w.put(p.uuiOne ? 0b1 : 0b01, p.uuiOne ? 1 : 2);
            if (p.ss) w.put(p.rectangular, 1).put(p.arbitrary, 1);
            if (p.rps) w.put(0b101, 3);
        }
        // TRPI tells whether the 10-bit TRP follows, so the field is 12 bits long with it and 2
        // without.
        if (p.rps) {
            w.put(p.trp, 1);
            if (p.trp) w.put(0x155, 10);
            w.put(1, 1);  // BCI "1"
        }
    }
    w.put(p.pquant, 5);
    if (!plus) {
        w.put(p.cpm, 1);
        if (p.cpm) w.put(p.psbi, 2);
    }
    // Both kinds of PB-frame carry these fields: the baseline flag and PLUSPTYPE picture type 2.
    // TRB grows from 3 to 5 bits with a custom clock.
    if (p.pb || p.pictureType == 2) w.put(p.trb, p.pcf ? 5 : 3).put(p.dbquant, 2);
    // Each PSUPP byte is announced by a PEI bit of 1; the 0 written after the loop ends the list.
    for (uint32_t s : p.psupp) w.put(1, 1).put(s, 8);
    w.put(0, 1).put(SENTINEL, 8).align();
    std::vector<uint8_t> bytes = w.bytes();
    // These three bytes hold the whole 22-bit start code. It has to begin on a byte boundary,
    // which is why the writer is aligned first.
    bytes.insert(bytes.end(), {0, 0, 0x80});
    return bytes;
}

// Still QCIF, because extFormat keeps its default of 2, but signalled through OPPTYPE.
PicSpec plusHeader() {
    PicSpec p;
    p.format = 7;
    return p;
}

PicSpec customFormat(uint32_t pwi, uint32_t phi) {
    PicSpec p = plusHeader();
    p.extFormat = 6;
    p.pwi = pwi;
    p.phi = phi;
    return p;
}

class ShortHeader : public HeaderTest {
protected:
    // Parses and checks that the header ended right before the sentinel.
    void accept(const PicSpec& p) {
        // An ASSERT here returns from accept only, and the calling test runs on. The decoder is
        // kept between calls, so each header is parsed against the state left by the ones before
        // it.
        ASSERT_EQ(picture(writePicture(p)), 0u);
        ASSERT_EQ(readBits(d->bits, 8), SENTINEL);
        buildStoreIfNeeded();
    }
};

TEST_F(ShortHeader, BaselineQCIF) {
    d->volKnown = 1;
    accept(PicSpec());
    const H263Info& i = d->h263Info;
    EXPECT_EQ(i.valid, 1);
    EXPECT_EQ(i.width, 176u);
    EXPECT_EQ(i.height, 144u);
    // 9 GOBs of 11 macroblocks make 99, so the addresses 0 to 98 need the 7 MBA bits checked
    // below.
    EXPECT_EQ(d->gobsPerPicture, 9u);
    EXPECT_EQ(d->mbsPerGOB, 11u);
    EXPECT_EQ(i.mbaBits, 7u);
    EXPECT_EQ(d->vop.mvRangeForward.halfRange, 32u);
    EXPECT_EQ(d->vop.mvRangeBackward.halfRange, 32u);
    EXPECT_EQ(i.h263Profile, 0u);
    EXPECT_EQ(i.h263Level, 20u);
    EXPECT_EQ(i.clockNumerator, 30000u);
    EXPECT_EQ(i.clockDivisor, 1001u);
    EXPECT_EQ(d->vop.vop_coding_type, 0u);
    EXPECT_EQ(d->vop.vop_quant, 5u);
    EXPECT_EQ(d->vop.umvMode, 0u);
    EXPECT_EQ(d->layerWidth, 176);
    EXPECT_EQ(d->displayWidth, 176u);
    EXPECT_EQ(d->mbWidth, 11u);
    EXPECT_EQ(d->timeIncrementBits, 4u);
    EXPECT_EQ(d->vol.vop_time_increment_resolution, 30000u);
    EXPECT_EQ(d->vol.obmc_disable, 1u);
    EXPECT_EQ(d->headerStateSaved, 1u);
    EXPECT_EQ(d->streamEvents & EVENT_SHORT_HEADER, EVENT_SHORT_HEADER);
}

// The two largest formats also have 18 GOBs, but with two and four macroblock rows in each:
// 704x576 is 44 macroblocks wide, so a GOB has 88. mbaBits is what the highest address needs, 13
// bits for 6336 macroblocks.
TEST_F(ShortHeader, SourceFormats) {
    const struct {
        uint32_t format, w, h, gobs, mbs, mbaBits;
    } cases[] = {{1, 128, 96, 6, 8, 6}, {2, 176, 144, 9, 11, 7}, {3, 352, 288, 18, 22, 9},
                 {4, 704, 576, 18, 88, 11}, {5, 1408, 1152, 18, 352, 13}};
    for (auto c : cases) {
        PicSpec p;
        p.format = c.format;
        accept(p);
        EXPECT_EQ(d->h263Info.width, c.w);
        EXPECT_EQ(d->h263Info.height, c.h);
        EXPECT_EQ(d->gobsPerPicture, c.gobs);
        EXPECT_EQ(d->mbsPerGOB, c.mbs);
        EXPECT_EQ(d->h263Info.mbaBits, c.mbaBits);
        EXPECT_EQ(d->mbCount, (c.w / 16) * (c.h / 16));
    }
}

TEST_F(ShortHeader, SizeChangeReleasesReferences) {
    accept(PicSpec());
    CVideoFrame* a = createFrame(d->alloc, 0, CVideoRect(0, 0, 16, 16));
    CVideoFrame* b = createFrame(d->alloc, 0, CVideoRect(0, 0, 16, 16));
    // The second reference belongs to the test. It keeps both frames alive after the decoder lets
    // go of them, so that their counts can be read and the frames destroyed here.
    a->refCount = b->refCount = 2;
    d->forwardRef = a;
    d->backwardRef = b;
    PicSpec same;
    same.tr = 1;
    accept(same);
    EXPECT_EQ(d->sizeChanged, 0);
    EXPECT_EQ(d->forwardRef, a);
    PicSpec cif;
    cif.format = 3;
    cif.tr = 2;
    accept(cif);
    EXPECT_EQ(d->sizeChanged, 1);
    EXPECT_EQ(d->forwardRef, nullptr);
    EXPECT_EQ(d->backwardRef, nullptr);
    EXPECT_EQ(a->refCount, 1u);
    EXPECT_EQ(b->refCount, 1u);
    destroyFrame(a);
    destroyFrame(b);
}

TEST_F(ShortHeader, QuantiserZeroIsOne) {
    PicSpec p;
    p.pquant = 0;
    accept(p);
    EXPECT_EQ(d->vop.vop_quant, 1u);
    EXPECT_EQ(d->vop.intraQuant, 1u);
    EXPECT_EQ(d->h263Info.pquant, 1u);
}

TEST_F(ShortHeader, CustomFormat) {
    // (159 + 1) * 4 by 120 * 4 is 640x480, or 40x30 macroblocks. At two rows per GOB that is 15
    // GOBs of 80; 1200 addresses take 11 bits and a slice width of up to 40 takes 6.
    PicSpec p = customFormat(159, 120);
    p.ss = 1;
    accept(p);
    EXPECT_EQ(d->h263Info.width, 640u);
    EXPECT_EQ(d->h263Info.height, 480u);
    EXPECT_EQ(d->mbWidth, 40u);
    EXPECT_EQ(d->mbHeight, 30u);
    EXPECT_EQ(d->gobsPerPicture, 15u);
    EXPECT_EQ(d->mbsPerGOB, 80u);
    EXPECT_EQ(d->h263Info.mbaBits, 11u);
    EXPECT_EQ(d->h263Info.swiBits, 6u);
    EXPECT_EQ(d->h263Info.pixel_aspect_code, 1);

    // up to 400 lines one macroblock row per GOB, two with RRU; above 800 four
    p = customFormat(87, 72);
    accept(p);
    EXPECT_EQ(d->gobsPerPicture, 18u);
    EXPECT_EQ(d->mbsPerGOB, 22u);
    p.rru = 1;
    accept(p);
    EXPECT_EQ(d->gobsPerPicture, 9u);
    EXPECT_EQ(d->mbsPerGOB, 44u);
    // 1024x900 is 64 macroblocks wide, and the height rounds up to 57 rows. The last of the 15
    // GOBs is only partly filled, yet mbsPerGOB stays at the full 4 * 64.
    p = customFormat(255, 225);
    accept(p);
    EXPECT_EQ(d->h263Info.height, 900u);
    EXPECT_EQ(d->gobsPerPicture, 15u);  // 57 rows in fours
    EXPECT_EQ(d->mbsPerGOB, 256u);
}

TEST_F(ShortHeader, ExtendedPixelAspectRatio) {
    PicSpec p = customFormat(79, 60);
    p.par = 15;
    p.eparWidth = 64;
    p.eparHeight = 45;
    accept(p);
    EXPECT_EQ(d->h263Info.pixel_aspect_code, 15);
    EXPECT_EQ(d->h263Info.par_width, 64);
    EXPECT_EQ(d->h263Info.par_height, 45);
    EXPECT_EQ(d->h263Info.width, 320u);
}

TEST_F(ShortHeader, CustomPictureClock) {
    PicSpec p = plusHeader();
    p.pcf = 1;
    p.divisor = 60;
    accept(p);
    EXPECT_EQ(d->h263Info.clockNumerator, 1800000u);
    EXPECT_EQ(d->h263Info.clockDivisor, 60000u);
    EXPECT_EQ(d->vol.vop_time_increment_resolution, 1800000u);
    EXPECT_EQ(d->vol.fixed_vop_time_increment, 60000u);
    EXPECT_EQ(d->h263Info.h263Level, 50u);  // QCIF at 30 Hz: F = 3000 is above level 30
    // Conversion code 1 selects the factor 1001 instead of 1000: 127 * 1001 = 127127.
    p.conversion = 1;
    p.divisor = 127;
    accept(p);
    EXPECT_EQ(d->h263Info.clockDivisor, 127127u);
    EXPECT_EQ(d->vop.customPCF, 1u);
}

// Whole ticks, also with a picture clock whose resolution has more than 16
// bits: 30 pictures at 25 Hz are 30 * 72000 ticks.
TEST_F(ShortHeader, ClockCountsEveryTick) {
    PicSpec p = plusHeader();
    p.pcf = 1;
    p.divisor = 72;
    for (uint32_t n = 0; n < 60; ++n) {
        p.tr = n & 255;
        accept(p);
        EXPECT_EQ(d->timestamp, n * 72000u) << n;
    }
    // the default clock over a second boundary
    destroyDecoder(d);
    // A new decoder starts again from the default clock and timestamp 0. Steps of three references
    // are 3003 ticks of 1/30000 s, so the first second is passed at n = 10.
    d = createDecoder(nullptr, nullptr);
    PicSpec b;
    for (uint32_t n = 0; n < 70; ++n) {
        b.tr = (n * 3) & 255;
        accept(b);
        EXPECT_EQ(d->timestamp, n * 3 * 1001u) << n;
    }
}

// The first picture is time 0 whatever its TR. From 250 to 4 is 10 steps modulo 256, not a step
// backwards.
TEST_F(ShortHeader, TemporalReferenceWraps) {
    PicSpec p;
    p.tr = 250;
    accept(p);
    EXPECT_EQ(d->timestamp, 0u);
    p.tr = 4;
    accept(p);
    EXPECT_EQ(d->timestamp, 10u * 1001);
    EXPECT_EQ(d->vop.vop_time_increment, 4u);
}

TEST_F(ShortHeader, UFEPZeroKeepsTheModes) {
    PicSpec p = customFormat(87, 72);
    p.aic = p.df = p.mq = p.ss = 1;
    p.eUmv = 1;
    accept(p);
    // extFormat and the flags of this spec keep their defaults but are never written, as ufep is
    // 0. What is checked below can only come from the first header, apart from the picture type.
    PicSpec next = plusHeader();
    next.ufep = 0;
    next.pictureType = 1;
    next.tr = 1;
    accept(next);
    const H263Info& i = d->h263Info;
    EXPECT_EQ(i.advanced_intra_coding, 1);
    EXPECT_EQ(i.df, 1);
    EXPECT_EQ(i.mq, 1);
    EXPECT_EQ(i.ss, 1);
    EXPECT_EQ(i.umv, 1);
    EXPECT_EQ(i.uui, 2u);
    EXPECT_EQ(i.width, 352u);
    EXPECT_EQ(i.sourceFormat, 6u);
    EXPECT_EQ(i.mbaBits, 9u);
    EXPECT_EQ(d->gobsPerPicture, 18u);
    EXPECT_EQ(d->vop.annexI, 1u);
    EXPECT_EQ(d->vop.annexJ, 1u);
    EXPECT_EQ(d->vop.annexT, 1u);
    EXPECT_EQ(d->vop.umvMode, 2u);
    EXPECT_EQ(d->vop.vop_coding_type, 1u);
    EXPECT_EQ(i.h263Profile, 5u);  // UMV with UUI "1"
}

TEST_F(ShortHeader, UFEPZeroWithoutEarlierHeaderFails) {
    PicSpec p = plusHeader();
    p.ufep = 0;
    EXPECT_EQ(picture(writePicture(p)), 1u);
}

TEST_F(ShortHeader, PEIAndPSUPP) {
    PicSpec p;
    // The bytes with all bits clear and all bits set show that only the PEI bits, not the data,
    // decide whether the list goes on.
    p.psupp = {0x00, 0xFF, 0x81};
    accept(p);
    EXPECT_EQ(d->pei, 0u);
}

TEST_F(ShortHeader, PBFramesReadTRBAndDBQUANT) {
    PicSpec p;
    p.inter = 1;
    p.pb = 1;
    p.dbquant = 3;
    accept(p);
    EXPECT_EQ(d->vop.pbMode, 1u);
    EXPECT_EQ(d->h263Info.dbquant, 3u);
    // improved PB-frame with a custom clock: TRB has 5 bits
    PicSpec q = plusHeader();
    q.pictureType = 2;
    q.pcf = 1;
    // 17 does not fit in 3 bits. A parser that read the short TRB would also lose its place and
    // miss the sentinel.
    q.trb = 17;
    q.dbquant = 2;
    accept(q);
    EXPECT_EQ(d->vop.vop_coding_type, 4u);
    EXPECT_EQ(d->vop.pbMode, 2u);
    EXPECT_EQ(d->h263Info.dbquant, 2u);
    EXPECT_EQ(d->h263Info.h263Profile, 8u);
}

// The modes checked are few because accept does the work: the sentinel is found only if TRP is
// read when TRPI is 1 and skipped when it is 0.
TEST_F(ShortHeader, ReferencePictureSelectionFields) {
    PicSpec p = plusHeader();
    p.rps = 1;
    accept(p);
    p.trp = 0;
    accept(p);
    EXPECT_EQ(d->h263Info.rps, 1);
}

// The custom widths are 352, 720, 704 and 1600. The range grows with width: 64 at 352, 128 at 704,
// 256 at 720 and 512 at 1600.
TEST_F(ShortHeader, MotionVectorRange) {
    const struct {
        PicSpec spec;
        uint32_t range;
    } cases[] = {
        {[] { PicSpec p; p.umv = 1; return p; }(), 64},
        {[] { PicSpec p = customFormat(87, 72); p.eUmv = 1; return p; }(), 64},
        {[] { PicSpec p = customFormat(179, 144); p.eUmv = 1; return p; }(), 256},
        {[] { PicSpec p = customFormat(175, 144); p.eUmv = 1; return p; }(), 128},
        {[] { PicSpec p = customFormat(399, 144); p.eUmv = 1; return p; }(), 512},
    };
    for (const auto& c : cases) {
        accept(c.spec);
        EXPECT_EQ(d->vop.mvRangeForward.halfRange, c.range) << d->h263Info.width;
        EXPECT_EQ(d->vop.mvRangeBackward.halfRange, c.range);
        EXPECT_EQ(d->vop.vop_fcode_forward, 1u);
    }
}

// Level depends on size and rate. Divisor 121 gives about 14.9 Hz, which fits level 10, while the
// default 29.97 Hz needs 20 for the same QCIF picture.
TEST_F(ShortHeader, ProfileAndLevel) {
    const struct {
        std::function<void(PicSpec&)> change;
        uint32_t profile, level;
    } cases[] = {
        {[](PicSpec&) {}, 0, 20},
        {[](PicSpec& p) { p.format = 3; }, 0, 30},
        {[](PicSpec& p) { p.format = 4; }, 0, 70},
        {[](PicSpec& p) { p = plusHeader(); p.aic = 1; }, 1, 20},
        {[](PicSpec& p) { p = plusHeader(); p.mq = 1; p.eAp = 1; }, 2, 20},
        {[](PicSpec& p) { p = plusHeader(); p.ss = 1; p.eAp = 1; }, 3, 20},
        {[](PicSpec& p) { p = plusHeader(); p.eUmv = 1; p.uuiOne = 0; }, 0, 20},
        {[](PicSpec& p) { p = plusHeader(); p.rpr = 1; p.ss = 1; }, 8, 20},
        {[](PicSpec& p) { p = plusHeader(); p.pcf = 1; p.divisor = 121; }, 0, 10},
    };
    for (const auto& c : cases) {
        PicSpec p;
        c.change(p);
        accept(p);
        EXPECT_EQ(d->h263Info.h263Profile, c.profile);
        EXPECT_EQ(d->h263Info.h263Level, c.level);
    }
}

struct Failure {
    const char* name;
    std::function<void(PicSpec&)> change;
};

// The names serve as test names, so they must stay distinct. "header cut short" is also compared
// by the test body, which does the cutting itself; renaming it here alone would leave a valid
// header.
const Failure kFailures[] = {
    {"source format 0", [](PicSpec& p) { p.format = 0; }},
    {"UFEP 2", [](PicSpec& p) { p = plusHeader(); p.ufep = 2; }},
    {"OPPTYPE source format 0", [](PicSpec& p) { p = plusHeader(); p.extFormat = 0; }},
    {"OPPTYPE source format 7", [](PicSpec& p) { p = plusHeader(); p.extFormat = 7; }},
    {"OPPTYPE bit that must be 1", [](PicSpec& p) { p = plusHeader(); p.oppOne = 0; }},
    {"OPPTYPE reserved bits", [](PicSpec& p) { p = plusHeader(); p.oppReserved = 2; }},
    {"MPPTYPE bit that must be 1", [](PicSpec& p) { p = plusHeader(); p.mppOne = 0; }},
    {"custom height 0", [](PicSpec& p) { p = customFormat(87, 0); }},
    {"clock divisor 0", [](PicSpec& p) { p = plusHeader(); p.pcf = 1; p.divisor = 0; }},
    {"header cut short", [](PicSpec&) {}},
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class ShortHeaderFailure : public ShortHeader, public ::testing::WithParamInterface<Failure> {};

// A failed header leaves everything as the accepted one before it left it.
TEST_P(ShortHeaderFailure, ChangesNothing) {
    d->volKnown = 1;
    // Two accepted pictures move the clock to 2 * 1001 ticks, so a timestamp reset by the failed
    // header would be noticed as well.
    PicSpec good;
    good.tr = 3;
    accept(good);
    good.tr = 5;
    accept(good);
    const H263Info info = d->h263Info;
    const VOPState vop = d->vop;
    const uint32_t stamp = d->timestamp, gobs = d->gobsPerPicture;
    const int64_t lastTR = d->h263Time[1];

    // Size, TR and quantiser all differ from the accepted header, so a value stored before the
    // failure is detected shows in the comparisons.
    PicSpec bad;
    bad.format = 3;
    bad.tr = 9;
    bad.pquant = 20;
    GetParam().change(bad);
    // plusHeader replaces the whole spec and brings back QCIF, which would hide a size change.
    // Format 2 becomes CIF; 0, 6 and 7 stay, since the failure cases depend on them.
    if (bad.format == 7) bad.extFormat = bad.extFormat == 2 ? 3 : bad.extFormat;
    std::vector<uint8_t> bytes = writePicture(bad);
    // Six bytes are 48 bits: 38 up to the source format, 5 mode bits and 5 of PQUANT. The data
    // ends just before CPM.
    if (std::string(GetParam().name) == "header cut short") bytes.resize(6);
    EXPECT_EQ(picture(bytes), 1u);
    EXPECT_EQ(std::memcmp(&d->h263Info, &info, sizeof info), 0);
    EXPECT_EQ(std::memcmp(&d->vop, &vop, sizeof vop), 0);
    EXPECT_EQ(d->timestamp, stamp);
    EXPECT_EQ(d->h263Time[1], lastTR);
    EXPECT_EQ(d->layerWidth, 176);
    EXPECT_EQ(d->displayWidth, 176u);
    EXPECT_EQ(d->gobsPerPicture, gobs);
    // The one exception to "nothing changes": a baseline source format of 0 clears volKnown, which
    // is why the test sets it at the start.
    EXPECT_EQ(d->volKnown, bad.format == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Headers, ShortHeaderFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& p) { return testName(p.param.name); });

TEST_F(ShortHeader, GOBHeaderWithAndWithoutCPM) {
    PicSpec p;
    accept(p);
    BitWriter w;
    // Start code, GN 5, a 2-bit GFID and GQUANT 12. Whether GSBI stands between GN and GFID is not
    // visible in the GOB header itself; it follows from the CPM bit of the last accepted picture.
    w.put(1, 17).put(5, 5).put(0, 2).put(12, 5).put(SENTINEL, 8);
    start(w.unit());
    uint32_t gn = 0, quant = 0;
    EXPECT_EQ(decodeGOBHead(*d, gn, quant), 0u);
    EXPECT_EQ(gn, 5u);
    EXPECT_EQ(quant, 12u);
    EXPECT_EQ(readBits(d->bits, 8), SENTINEL);
    // with continuous presence multipoint the GOB header carries GSBI
    p.cpm = 1;
    accept(p);
    BitWriter c;
    c.put(1, 17).put(6, 5).put(3, 2).put(1, 2).put(13, 5).put(SENTINEL, 8);
    start(c.unit());
    decodeGOBHead(*d, gn, quant);
    EXPECT_EQ(gn, 6u);
    EXPECT_EQ(quant, 13u);
    EXPECT_EQ(readBits(d->bits, 8), SENTINEL);
}

TEST_F(ShortHeader, SliceHeaderFields) {
    // Each mode adds a field to the slice header: CPM the SSBI, rectangular slices the SWI. SWI
    // has 4 bits because QCIF is 11 macroblocks wide.
    PicSpec p = plusHeader();
    p.ss = 1;
    p.rectangular = 1;
    p.cpm = 1;
    accept(p);
    BitWriter w;
    // SSC, SEPB1, SSBI, MBA (7 bits for QCIF), SQUANT, SWI (4 bits), SEPB3, GFID
    w.put(1, 17).put(1, 1).put(9, 4).put(33, 7).put(14, 5).put(10, 4).put(1, 1).put(2, 2).put(SENTINEL, 8);
    start(w.unit());
    // 99 is one past the last QCIF address, so an output that was never written cannot pass for a
    // decoded one.
    uint32_t mba = 99, quant = 0;
    EXPECT_EQ(decodeSliceHead(*d, mba, quant), 0u);
    EXPECT_EQ(d->unitError, 0u);
    EXPECT_EQ(mba, 33u);
    EXPECT_EQ(quant, 14u);
    EXPECT_EQ(d->h263Info.ssbi, 9u);
    EXPECT_EQ(d->h263Info.swi, 10u);
    EXPECT_EQ(readBits(d->bits, 8), SENTINEL);
    // a slice emulation prevention bit of 0 is an error; the fields are read all the same
    BitWriter b;
    b.put(1, 17).put(0, 1).put(9, 4).put(34, 7).put(15, 5).put(10, 4).put(0, 1).put(2, 2).put(SENTINEL, 8);
    start(b.unit());
    decodeSliceHead(*d, mba, quant);
    // Both prevention bits are 0 in this header, yet the value is 1: unitError acts as a flag
    // here, not a count.
    EXPECT_EQ(d->unitError, 1u);
    EXPECT_EQ(mba, 34u);
    EXPECT_EQ(readBits(d->bits, 8), SENTINEL);
}

TEST_F(ShortHeader, MacroblockAddressAndIntraDC) {
    accept(PicSpec());
    BitWriter w;
    // The address is enclosed by two marker bits. The trailing 0 raises unitError, but the address
    // is still delivered.
    w.put(1, 1).put(77, 7).put(0, 1);
    start(w.unit());
    uint32_t mba = 0;
    decodeMBA(*d, mba);
    EXPECT_EQ(mba, 77u);
    EXPECT_EQ(d->unitError, 1u);
    // Code 255 stands for 128; the other codes come back unchanged, including 0 and 128.
    for (auto [code, value] : {std::pair{255u, 128}, {0u, 0}, {128u, 128}, {1u, 1}, {254u, 254}}) {
        BitWriter dc;
        dc.put(code, 8);
        start(dc.unit());
        int32_t v = -1;
        readShortHeaderIntraDC(*d, v);
        EXPECT_EQ(v, value) << code;
    }
}

}  // namespace
}  // namespace m4v::test
