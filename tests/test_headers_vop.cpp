// VOP headers built bit by bit: time stamps, f_code ranges, not-coded VOPs,
// complexity estimation values, newpred fields, sprite trajectories.
#include "tests/test_headers_support.h"

namespace m4v::test {
namespace {

// Fixture for VOP header tests. layer() writes and decodes a VOL header and keeps its spec in l;
// picture() then writes a VOP with the fields that layer calls for and decodes it. So layer() has
// to run before the first picture(), and a VopSpec can be changed and sent again in the same test.
class VOPHeader : public HeaderTest {
protected:
    void layer(const VolSpec& v) {
        l = v;
        // vol() reports success as 0, while picture() gives 1 for a header that was accepted and 0
        // for one refused. A failed ASSERT here returns from layer() alone; the test body goes on.
        ASSERT_EQ(vol(writeVOL(v)), 0u);
        buildStoreIfNeeded();
    }
    uint32_t picture(const VopSpec& p) { return vop(writeVOP(l, p)); }
    VolSpec l;
};

TEST_F(VOPHeader, FcodeRanges) {
    layer(VolSpec());
    const struct {
        uint32_t fcode, scale, range;
    } cases[] = {{1, 1, 32}, {2, 2, 64}, {7, 64, 2048}};
    // The scale is 1 << (fcode - 1) and the half range is 32 times the scale: f_code 7 gives 64
    // and 2048.
    for (auto c : cases) {
        VopSpec p;
        p.type = 1;
        p.fcodeForward = c.fcode;
        ASSERT_EQ(picture(p), 1u);
        EXPECT_EQ(d->vop.mvRangeForward.scale, c.scale);
        EXPECT_EQ(d->vop.mvRangeForward.halfRange, c.range);
        EXPECT_EQ(d->vop.vop_fcode_forward, c.fcode);
        // A P-VOP carries no backward code, so the decoder has to supply 1 itself rather than
        // leave an older value standing.
        EXPECT_EQ(d->vop.vop_fcode_backward, 1u);
        p.type = 2;
        p.fcodeForward = 1;
        p.fcodeBackward = c.fcode;
        ASSERT_EQ(picture(p), 1u);
        EXPECT_EQ(d->vop.mvRangeBackward.scale, c.scale);
        EXPECT_EQ(d->vop.mvRangeBackward.halfRange, c.range);
        // Forward and backward ranges are derived separately: the forward one stays at f_code 1
        // while the backward one changes with the case.
        EXPECT_EQ(d->vop.mvRangeForward.halfRange, 32u);
        EXPECT_EQ(d->vop.bQuant, 7u);
    }
}

TEST_F(VOPHeader, FcodeZeroFails) {
    layer(VolSpec());
    // Types 1 and 3 are tried with a zero forward code. Type 2 is tried with each code zero in
    // turn while the other stays legal, so both of its checks are reached.
    for (auto [type, forward, backward] : {std::tuple{1u, 0u, 1u}, {3u, 0u, 1u}, {2u, 0u, 1u}, {2u, 1u, 0u}}) {
        VopSpec p;
        p.type = type;
        p.fcodeForward = forward;
        p.fcodeBackward = backward;
        EXPECT_EQ(picture(p), 0u) << type;
        EXPECT_EQ(d->unitError, 1u);
    }
}

TEST_F(VOPHeader, QuantiserAndThresholdByType) {
    VolSpec v;
    v.not8 = true;
    // Seven bits of precision let the quantiser reach 127; the value 100 used below would not fit
    // in the usual five bits.
    v.quantPrecision = 7;
    layer(v);
    VopSpec p;
    p.quant = 100;
    p.dcThreshold = 5;
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->vop.vop_quant, 100u);
    EXPECT_EQ(d->vop.intraQuant, 100u);
    EXPECT_EQ(d->vop.intra_dc_vlc_thr, 5u);
    // An I-VOP has no f_code at all, so this 1 is the decoder's default and not a value read.
    EXPECT_EQ(d->vop.vop_fcode_forward, 1u);
    EXPECT_EQ(d->vopInfo.quantiser, 100u);
    p.type = 1;
    p.quant = 3;
    p.rounding = 1;
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->vop.vop_quant, 3u);
    // The P-VOP replaces vop_quant but leaves intraQuant at the value of the I-VOP before it.
    EXPECT_EQ(d->vop.intraQuant, 100u);
    EXPECT_EQ(d->vop.vop_rounding_type, 1u);
    EXPECT_EQ(d->vopInfo.quantiser, 3u);
    EXPECT_EQ(d->vopInfo.vop_coding_type, 1);
    EXPECT_NE(d->streamEvents & EVENT_VOP_HEADER, 0u);
}

TEST_F(VOPHeader, TimeStamps) {
    VolSpec v;
    v.resolution = 30000;
    layer(v);
    // moduloSeconds[0] holds the whole seconds of the last anchor. The time stamp is the
    // resolution times the seconds plus the increment, here 60000 + 1001 = 61001.
    d->moduloSeconds[0] = 2;
    VopSpec p;
    p.type = 1;
    p.increment = 1001;
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->timestamp, 30000u * 2 + 1001);
    // modulo_time_base "110" adds two seconds to the last anchor
    p.moduloTimeBase = 2;
    p.increment = 7;
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->timestamp, 30000u * 4 + 7);
    // 2 + 2 = 4 seconds becomes the new anchor and the old 2 moves to index 1, which is the base
    // the B-VOP below counts from.
    EXPECT_EQ(d->moduloSeconds[0], 4);
    EXPECT_EQ(d->moduloSeconds[1], 2);
    // a B-VOP counts from the anchor before the last one and moves neither
    p.type = 2;
    p.moduloTimeBase = 1;
    p.increment = 5;
    ASSERT_EQ(picture(p), 1u);
    // The base is moduloSeconds[1] = 2, plus one from the modulo time base: 3 seconds and 5 ticks,
    // or 90005.
    EXPECT_EQ(d->timestamp, 30000u * 3 + 5);
    EXPECT_EQ(d->moduloSeconds[0], 4);
    EXPECT_EQ(d->moduloSeconds[1], 2);
}

TEST_F(VOPHeader, GOVOffsetIsTheNextBase) {
    layer(VolSpec());
    // A stale anchor of 9 seconds; were it used as the base, the stamps below would come out
    // wrong.
    d->moduloSeconds[0] = 9;
    BitWriter first, second;
    // Hours, minutes, marker, seconds, then two flag bits. The first GOV says 10 seconds and the
    // second 13, so the next VOP is based at 13 - 10 = 3 seconds.
    first.put(0, 5).put(0, 6).put(1, 1).put(10, 6).put(0, 2);
    second.put(0, 5).put(0, 6).put(1, 1).put(13, 6).put(0, 2);
    start(first.unit());
    decodeGOVHead(*d);
    start(second.unit());
    decodeGOVHead(*d);
    VopSpec p;
    p.increment = 4;
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->timestamp, 25u * 3 + 4);
    // The VOP uses up the pending GOV time. Its 3 seconds are now the anchor, which is why sending
    // the same VOP again gives the same stamp.
    EXPECT_EQ(d->govTimePending, 0u);
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->timestamp, 25u * 3 + 4);  // from the anchor now
}

TEST_F(VOPHeader, MarkerBitsAroundTheIncrement) {
    layer(VolSpec());
    VopSpec p;
    p.marker1 = 0;
    EXPECT_EQ(picture(p), 0u);
    EXPECT_EQ(d->unitError, 1u);
    // The first marker is restored so that the second one alone causes the next failure.
    p.marker1 = 1;
    p.marker2 = 0;
    EXPECT_EQ(picture(p), 0u);
    EXPECT_EQ(d->unitError, 1u);
}

TEST_F(VOPHeader, NotCodedThenCodedInInterlacedLayer) {
    VolSpec v;
    v.interlaced = 1;
    layer(v);
    VopSpec p;
    p.type = 1;
    p.coded = 0;
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->vop.vop_coded, 0);
    // A VOP that is not coded ends before the interlace fields, so the flag reads 0 even in an
    // interlaced layer. The header still counts as valid.
    EXPECT_EQ(d->vop.interlaced, 0u);
    EXPECT_EQ(d->vopInfo.valid, 1);
    EXPECT_EQ(d->vopInfo.vop_coded, 0);
    p.coded = 1;
    p.topFieldFirst = 1;
    p.alternateScan = 1;
    ASSERT_EQ(picture(p), 1u);
    // The 0 left by the VOP before must not stick: a coded VOP takes its interlacing from the
    // layer again.
    EXPECT_EQ(d->vop.interlaced, 1u);
    EXPECT_EQ(d->vop.top_field_first, 1u);
    EXPECT_EQ(d->vop.alternate_vertical_scan_flag, 1u);
    EXPECT_EQ(d->vop.vop_quant, 7u);
}

TEST_F(VOPHeader, InterlacedScalableLayerFails) {
    VolSpec v;
    v.interlaced = 1;
    v.scalability = 1;
    layer(v);
    EXPECT_EQ(picture(VopSpec()), 0u);
    EXPECT_EQ(d->unitError, 1u);
    // The scan flag reads 1 even though the header was refused.
    EXPECT_EQ(d->vop.alternate_vertical_scan_flag, 1u);
}

TEST_F(VOPHeader, ScalableLayerReadsRefSelectCode) {
    VolSpec v;
    v.scalability = 1;
    layer(v);
    VopSpec p;
    p.type = 2;
    p.refSelect = 3;
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->vop.ref_select_code, 3u);
    // B-VOPs of scalable layers advance the anchors
    EXPECT_EQ(d->moduloSeconds[0], 0);
}

TEST_F(VOPHeader, NewpredFieldsAreSkipped) {
    // The quantiser, f_code and rounding type come after the newpred fields. They decode to the
    // values written only if the reader steps over exactly the right number of bits, whichever way
    // the indication is set.
    VolSpec v = version2Layer();
    v.newpred = 1;
    layer(v);
    VopSpec p;
    p.type = 1;
    p.quant = 11;
    p.fcodeForward = 3;
    for (uint32_t indication : {0u, 1u}) {
        p.predictionIndication = indication;
        ASSERT_EQ(picture(p), 1u);
        EXPECT_EQ(d->vop.vop_quant, 11u);
        EXPECT_EQ(d->vop.vop_fcode_forward, 3u);
        EXPECT_EQ(d->vop.vop_rounding_type, 1u);
    }
}

TEST_F(VOPHeader, ReducedResolutionFlag) {
    VolSpec v = version2Layer();
    v.reducedResolution = 1;
    layer(v);
    VopSpec p;
    p.quant = 9;
    ASSERT_EQ(picture(p), 1u);
    // With the flag at 0 the header goes on, and the quantiser shows that its one bit was
    // consumed.
    EXPECT_EQ(d->vop.vop_quant, 9u);
    p.type = 2;  // B-VOPs carry no flag
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->vop.vop_fcode_backward, 3u);
    p.type = 0;
    // The same layer, now with the flag set in an I-VOP: the header is refused.
    p.reducedResolution = 1;
    EXPECT_EQ(picture(p), 0u);
}

TEST_F(VOPHeader, ComplexityEstimationValues) {
    VolSpec v;
    v.complexity = true;
    // A disable flag of 0 means that the group's own flags follow. One estimate is turned on in
    // each of four groups, chosen to differ in the VOP types that carry them.
    v.shapeDisable = 0;
    v.shapeFlags[2] = 1;  // intra_cae: I, P, B
    v.set1Disable = 0;
    v.set1Flags[0] = 1;   // intra_blocks: all
    v.set2Disable = 0;
    v.set2Flags[3] = 1;   // vlc_bits (4 bits): all
    v.motionDisable = 0;
    v.motionFlags[5] = 1;  // halfpel4: P, B, S
    layer(v);
    VopSpec p;
    // Pairs of value and bit count in the order they stand in the header. An I-VOP has no
    // halfpel4, so three values of 8 + 8 + 4 = 20 bits are written.
    p.complexity = {{11, 8}, {12, 8}, {13, 4}};
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->vop.dcecs_intra_cae, 11u);
    EXPECT_EQ(d->vop.dcecs_intra_blocks, 12u);
    EXPECT_EQ(d->vop.dcecs_vlc_bits, 13u);
    // The quantiser follows the estimates, so a value read with the wrong width would shift it.
    EXPECT_EQ(d->vop.vop_quant, 7u);
    p.type = 1;
    p.complexity = {{21, 8}, {22, 8}, {9, 4}, {24, 8}};
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->vop.dcecs_halfpel4, 24u);
    EXPECT_EQ(d->vop.vop_fcode_forward, 2u);
    // a zero value fails the header without a syntax error
    p.complexity = {{21, 8}, {0, 8}, {9, 4}, {24, 8}};
    EXPECT_EQ(picture(p), 0u);
    EXPECT_EQ(d->unitError, 0u);
}

TEST_F(VOPHeader, SpriteTrajectory) {
    VolSpec v = version2Layer();
    v.spriteEnable = 2;
    v.points = 3;
    layer(v);
    VopSpec p;
    p.type = 3;
    // Pairs of du and dv whose sizes vary on purpose: 0 needs no magnitude bits, -1 one, -4 three
    // and 1000 ten, so various length codes are read.
    p.trajectory = {{3, -4}, {4, 0}, {-1, 1000}};
    p.quant = 12;
    ASSERT_EQ(picture(p), 1u);
    const SpriteTrajectory& t = d->vop.spriteTrajectory;
    EXPECT_EQ(t.points, 3u);
    EXPECT_EQ(t.du[0], 3);
    EXPECT_EQ(t.dv[0], -4);
    EXPECT_EQ(t.du[1], 4);
    EXPECT_EQ(t.dv[1], 0);
    EXPECT_EQ(t.du[2], -1);
    EXPECT_EQ(t.dv[2], 1000);
    // These fields come after the trajectory and show that the reader ended on the right bit.
    EXPECT_EQ(d->vop.vop_quant, 12u);
    EXPECT_EQ(d->vop.vop_fcode_forward, 2u);
    EXPECT_EQ(d->vop.vop_rounding_type, 1u);
}

TEST_F(VOPHeader, SpriteTrajectoryBits) {
    VolSpec v = version2Layer();
    v.spriteEnable = 2;
    v.points = 1;
    layer(v);
    // dmv_length 3 ("100") then 011: 3 - 7 = -4; then 100: +4
    BitWriter w;
    // A marker bit follows each component. A leading 1 in the value bits means the number stands
    // as it is (100 is 4); a leading 0 means a negative one.
    w.put(0b100, 3).put(0b011, 3).bit(1).put(0b100, 3).put(0b100, 3).bit(1);
    start(w.unit());
    decodeSpriteTrajectory(*d);
    EXPECT_EQ(d->vop.spriteTrajectory.du[0], -4);
    EXPECT_EQ(d->vop.spriteTrajectory.dv[0], 4);
    // an invalid length code is a syntax error
    BitWriter bad;
    bad.put(0xFFFF, 16);
    start(bad.unit());
    decodeSpriteTrajectory(*d);
    EXPECT_EQ(d->unitError, 1u);
    // A refused trajectory reports no points, so a caller going by the count uses none of its
    // vectors.
    EXPECT_EQ(d->vop.spriteTrajectory.points, 0u);
}

TEST_F(VOPHeader, NoWarpingPointsReadsNoTrajectory) {
    VolSpec v = version2Layer();
    v.spriteEnable = 2;
    v.points = 0;
    layer(v);
    VopSpec p;
    p.type = 3;
    // With no points the quantiser comes where a trajectory would have been; reading even one code
    // here would spoil the 13.
    p.quant = 13;
    ASSERT_EQ(picture(p), 1u);
    EXPECT_EQ(d->vop.spriteTrajectory.points, 0u);
    EXPECT_EQ(d->vop.vop_quant, 13u);
}

TEST_F(VOPHeader, HeaderCutShortFails) {
    layer(VolSpec());
    VopSpec p;
    p.type = 2;
    std::vector<uint8_t> bytes = writeVOP(l, p);
    bytes.resize(2);  // the quantiser and f_codes are past the end
    EXPECT_EQ(vop(bytes), 0u);
    EXPECT_EQ(d->unitError, 1u);
}

}  // namespace
}  // namespace m4v::test
