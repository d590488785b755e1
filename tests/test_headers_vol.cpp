// Layer, GOV, sequence and user-data headers built bit by bit: every
// rejection of the layer header, the fields no encoder of the corpus writes,
// and what an accepted or rejected layer leaves behind.
#include <functional>

#include "decoder/pool.h"
#include "macroblock/texture.h"
#include "tests/test_headers_support.h"

namespace m4v::test {
namespace {

// Writes headers from field specifications, parses them and checks what the decoder holds
// afterwards. A table of single changes drives the rejection test, which parses a good layer, then
// a spoilt one, and expects the good one's state to survive. The remaining layer tests accept
// headers whose later fields come out right only if the earlier ones were read with the right
// widths, and follow the references held across a size change. The last group parses GOV, sequence
// and user-data headers, where the first GOV sets the base that later time codes are measured
// from.
struct Rejection {
    const char* name;
    std::function<void(VolSpec&)> change;
};

// Turns on the four groups of estimation flags with a single flag in each. Clearing that one flag
// leaves its group empty, which is how the table makes the "without flags" cases.
VolSpec withComplexity() {
    VolSpec v;
    v.complexity = true;
    v.shapeDisable = 0;
    v.shapeFlags[2] = 1;
    v.set1Disable = 0;
    v.set1Flags[0] = 1;
    v.set2Disable = 0;
    v.set2Flags[3] = 1;
    v.motionDisable = 0;
    v.motionFlags[5] = 1;
    return v;
}

// Each change is applied to a header that would otherwise be accepted, so the named field alone
// causes the rejection. Entries that assign a whole new specification also discard the size and
// matrix the test had set.
const Rejection kRejections[] = {
    {"vbv marker 1", [](VolSpec& v) { v.control = v.vbv = true; v.vbvMarkers[0] = 0; }},
    {"vbv marker 2", [](VolSpec& v) { v.control = v.vbv = true; v.vbvMarkers[1] = 0; }},
    {"vbv marker 3", [](VolSpec& v) { v.control = v.vbv = true; v.vbvMarkers[2] = 0; }},
    {"vbv marker 4", [](VolSpec& v) { v.control = v.vbv = true; v.vbvMarkers[3] = 0; }},
    {"vbv marker 5", [](VolSpec& v) { v.control = v.vbv = true; v.vbvMarkers[4] = 0; }},
    {"binary shape", [](VolSpec& v) { v.shape = 1; }},
    {"binary-only shape", [](VolSpec& v) { v.shape = 2; }},
    {"grey-scale shape", [](VolSpec& v) { v.shape = 3; }},
    {"marker after shape", [](VolSpec& v) { v.shapeMarker = 0; }},
    {"marker after resolution", [](VolSpec& v) { v.resolutionMarker = 0; }},
    {"resolution 0", [](VolSpec& v) { v.resolution = 0; }},
    {"marker before width", [](VolSpec& v) { v.sizeMarkers[0] = 0; }},
    {"marker before height", [](VolSpec& v) { v.sizeMarkers[1] = 0; }},
    {"marker after height", [](VolSpec& v) { v.sizeMarkers[2] = 0; }},
    {"width 0", [](VolSpec& v) { v.width = 0; }},
    {"height 0", [](VolSpec& v) { v.height = 0; }},
    {"static sprite", [](VolSpec& v) { v.spriteEnable = 1; }},
    {"static sprite, version 2", [](VolSpec& v) { v = version2Layer(); v.spriteEnable = 1; }},
    {"sprite_enable 3", [](VolSpec& v) { v = version2Layer(); v.spriteEnable = 3; }},
    {"five warping points", [](VolSpec& v) { v = version2Layer(); v.spriteEnable = 2; v.points = 5; }},
    {"bits_per_pixel 3", [](VolSpec& v) { v.not8 = true; v.bitsPerPixel = 3; }},
    {"quant_precision 2", [](VolSpec& v) { v.not8 = true; v.quantPrecision = 2; }},
    {"quant_precision 10", [](VolSpec& v) { v.not8 = true; v.quantPrecision = 10; }},
    {"intra matrix starting with 0", [](VolSpec& v) { v.quantType = 1; v.intraMatrix = {0}; }},
    {"non-intra matrix starting with 0", [](VolSpec& v) { v.quantType = 1; v.nonIntraMatrix = {0}; }},
    {"estimation method 1", [](VolSpec& v) { v = withComplexity(); v.method = 1; }},
    {"shape estimation without flags", [](VolSpec& v) { v = withComplexity(); v.shapeFlags[2] = 0; }},
    {"texture set 1 without flags", [](VolSpec& v) { v = withComplexity(); v.set1Flags[0] = 0; }},
    {"texture set 2 without flags", [](VolSpec& v) { v = withComplexity(); v.set2Flags[3] = 0; }},
    {"motion estimation without flags", [](VolSpec& v) { v = withComplexity(); v.motionFlags[5] = 0; }},
    {"estimation marker 1", [](VolSpec& v) { v = withComplexity(); v.marker1 = 0; }},
    {"estimation marker 2", [](VolSpec& v) { v = withComplexity(); v.marker2 = 0; }},
    {"header cut short", [](VolSpec& v) { v.cutBytes = 3; }},
};

void PrintTo(const Rejection& c, std::ostream* os) { *os << c.name; }

// The fixture is built anew for each table row, so a row starts with no layer from the one before.
class VOLRejection : public HeaderTest, public ::testing::WithParamInterface<Rejection> {};

// A rejected header leaves the accepted layer in force: its size, its tools
// and its quantiser matrices, and no stale display size.
TEST_P(VOLRejection, KeepsThePreviousLayer) {
    // The accepted layer differs from the rejected one in its matrix and interlacing, so a value
    // that leaks through can be seen.
    VolSpec first;
    first.quantType = 1;
    first.intraMatrix = {10, 20, 0};
    first.interlaced = 1;
    ASSERT_EQ(vol(writeVOL(first)), 0u);
    buildStoreIfNeeded();
    const VOLState before = d->vol;
    uint16_t intra[64];
    std::memcpy(intra, d->intraQuantMatrix, sizeof intra);

    VolSpec bad;
    bad.width = 352;
    bad.height = 288;
    bad.quantType = 1;
    bad.intraMatrix = {30, 40, 50, 0};  // loaded before the failing field in most cases
    bad.interlaced = 0;
    // Applied last, so the change overrides the values set above.
    GetParam().change(bad);
    // An entry that replaced the whole specification is back at the default width of 176, equal to
    // the accepted layer's, and a leaked width would go unseen. The zero-width case keeps its 0.
    if (bad.width == 176) bad.width = 352;
    EXPECT_EQ(vol(writeVOL(bad)), 1u);
    EXPECT_EQ(d->unitError, 1u);
    EXPECT_EQ(d->layerWidth, 176);
    EXPECT_EQ(d->layerHeight, 144);
    EXPECT_EQ(d->displayWidth, 176u);
    EXPECT_EQ(std::memcmp(&d->vol, &before, sizeof before), 0);
    // The VOP state has its own interlaced field, which must still follow the first layer.
    EXPECT_EQ(d->vop.interlaced, 1u);
    EXPECT_EQ(std::memcmp(intra, d->intraQuantMatrix, sizeof intra), 0);
    // The sequence information is marked invalid even though the earlier layer stays in use.
    EXPECT_EQ(d->sequenceInfo.valid, 0);
    EXPECT_EQ(d->frameStoreReady, 1u);
}

// Names must stay distinct after the conversion: "vbv marker 1" becomes vbv_marker_1.
INSTANTIATE_TEST_SUITE_P(Headers, VOLRejection, ::testing::ValuesIn(kRejections),
                         [](const ::testing::TestParamInfo<Rejection>& p) { return testName(p.param.name); });

using VOLHeader = HeaderTest;

TEST_F(VOLHeader, RejectedFirstHeaderSetsNoDisplaySize) {
    VolSpec v;
    v.width = 352;
    // This marker comes after both sizes, so they have already been read when the header fails.
    v.sizeMarkers[2] = 0;
    EXPECT_EQ(vol(writeVOL(v)), 1u);
    EXPECT_EQ(d->displayWidth, 0u);
    EXPECT_EQ(d->layerWidth, 0);
    v.sizeMarkers[2] = 1;
    // The same decoder must accept a good header after the failure.
    v.width = 176;
    EXPECT_EQ(vol(writeVOL(v)), 0u);
    EXPECT_EQ(d->displayWidth, 176u);
    EXPECT_EQ(d->displayHeight, 144u);
}

// The width is the number of bits needed for resolution - 1, and at least 1. 25 needs 5 bits for
// 24, 32768 needs 15 for 32767, 32769 needs 16, and 1 still takes one bit.
TEST_F(VOLHeader, TimeIncrementWidth) {
    const struct {
        uint32_t resolution, bits;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {25, 5}, {30000, 15}, {32768, 15}, {32769, 16}, {65535, 16}};
    for (auto c : cases) {
        VolSpec v;
        v.resolution = c.resolution;
        v.fixedRate = true;
        // The largest increment that the resolution allows: a field read one bit short would lose
        // part of it and shift the size that follows.
        v.fixedIncrement = c.resolution - 1;
        ASSERT_EQ(vol(writeVOL(v)), 0u) << c.resolution;
        EXPECT_EQ(d->timeIncrementBits, c.bits) << c.resolution;
        // the increment after it is read with that width, the size after it is right
        EXPECT_EQ(d->vol.fixed_vop_time_increment, c.resolution - 1);
        EXPECT_EQ(d->layerWidth, 176);
    }
}

TEST_F(VOLHeader, PixelAspectRatio) {
    // Codes 2 to 5 have ratios of their own; 0, 1 and 6 to 14 are expected to read as square
    // pixels.
    const uint32_t expected[15][2] = {{1, 1}, {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {1, 1}, {1, 1},
                                      {1, 1}, {1, 1},   {1, 1},   {1, 1},   {1, 1},   {1, 1},   {1, 1}};
    for (uint32_t code = 0; code < 15; ++code) {
        VolSpec v;
        v.aspect = code;
        ASSERT_EQ(vol(writeVOL(v)), 0u);
        EXPECT_EQ(d->vol.par_width, expected[code][0]) << code;
        EXPECT_EQ(d->vol.par_height, expected[code][1]) << code;
    }
    VolSpec v;
    // Code 15 is followed by two 8-bit values, which the other codes do not have. The layer width
    // checked at the end shows that both were consumed.
    v.aspect = 15;
    v.parWidth = 64;
    v.parHeight = 45;
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    EXPECT_EQ(d->vol.par_width, 64u);
    EXPECT_EQ(d->vol.par_height, 45u);
    EXPECT_EQ(d->sequenceInfo.par_width, 64);
    EXPECT_EQ(d->sequenceInfo.aspect_ratio_info, 15);
    EXPECT_EQ(d->layerWidth, 176);
}

TEST_F(VOLHeader, ControlAndVBVParameters) {
    VolSpec v;
    v.control = v.vbv = true;
    // The opposite of the default, so the value must come from the header.
    v.lowDelay = 0;
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    const SequenceInfo& s = d->sequenceInfo;
    EXPECT_EQ(s.vol_control_parameters, 1);
    EXPECT_EQ(s.chroma_format, 1);
    EXPECT_EQ(s.low_delay, 0);
    EXPECT_EQ(s.first_half_bit_rate, 100u);
    EXPECT_EQ(s.latter_half_bit_rate, 200u);
    EXPECT_EQ(s.first_half_vbv_buffer_size, 300u);
    EXPECT_EQ(s.latter_half_vbv_buffer_size, 5);
    EXPECT_EQ(s.first_half_vbv_occupancy, 400u);
    EXPECT_EQ(s.latter_half_vbv_occupancy, 500u);
    // The VBV block takes 79 bits with its five markers, and the width comes out right only if
    // they are consumed exactly.
    EXPECT_EQ(d->layerWidth, 176);
}

// Version 1 reads scalability right after data_partitioned / reversible_vlc;
// version 2 has quarter_sample, newpred and reduced resolution in between.
TEST_F(VOLHeader, VersionFieldOrder) {
    VolSpec v1;
    v1.dataPartitioned = 1;
    v1.rvlc = 1;
    // The last field is set to 1, so a version-1 header read with the version-2 fields would show
    // 0 here or a stray 1 in one of them.
    v1.scalability = 1;
    ASSERT_EQ(vol(writeVOL(v1)), 0u);
    EXPECT_EQ(d->vol.reversible_vlc, 1u);
    EXPECT_EQ(d->vol.scalability, 1u);
    EXPECT_EQ(d->vol.quarter_sample, 0u);
    EXPECT_EQ(d->vol.newpred_enable, 0u);

    VolSpec v2 = version2Layer();
    v2.quarterSample = 1;
    v2.newpred = 1;
    v2.upstream = 2;
    v2.segment = 1;
    v2.reducedResolution = 1;
    // The bits before it are 1, so reading one bit too few would turn this 0 into a 1.
    v2.scalability = 0;
    ASSERT_EQ(vol(writeVOL(v2)), 0u);
    EXPECT_EQ(d->vol.video_object_layer_verid, 2u);
    EXPECT_EQ(d->vol.quarter_sample, 1u);
    EXPECT_EQ(d->vol.newpred_enable, 1u);
    EXPECT_EQ(d->vol.requested_upstream_message_type, 2u);
    EXPECT_EQ(d->vol.newpred_segment_type, 1u);
    EXPECT_EQ(d->vol.reduced_resolution_vop_enable, 1u);
    EXPECT_EQ(d->vol.scalability, 0u);
    EXPECT_EQ(d->sequenceInfo.quarter_sample, 1);
    EXPECT_EQ(d->sequenceInfo.newpred_enable, 1);
}

TEST_F(VOLHeader, GlobalMotionCompensationLayer) {
    // Covers none, three and the maximum of four points; five is among the rejections.
    for (uint32_t points : {0u, 3u, 4u}) {
        VolSpec v = version2Layer();
        v.spriteEnable = 2;
        v.points = points;
        v.accuracy = 3;
        ASSERT_EQ(vol(writeVOL(v)), 0u) << points;
        // The working state holds 0 for the coded 2, which remains readable in sequenceInfo.
        EXPECT_EQ(d->vol.sprite_enable, 0u);
        EXPECT_EQ(d->spriteMode, 4u);
        EXPECT_EQ(d->vol.no_of_sprite_warping_points, points);
        EXPECT_EQ(d->vol.sprite_warping_accuracy, 3u);
        EXPECT_EQ(d->sequenceInfo.sprite_enable, 2u);
        EXPECT_EQ(d->sequenceInfo.no_of_sprite_warping_points, points);
        EXPECT_TRUE(d->spriteRect.equals(CVideoRect(0, 0, 176, 144)));
    }
    // a later layer without sprites has no warping points left over
    ASSERT_EQ(vol(writeVOL(VolSpec())), 0u);
    EXPECT_EQ(d->vol.no_of_sprite_warping_points, 0u);
}

TEST_F(VOLHeader, QuantiserMatrices) {
    VolSpec v;
    v.quantType = 1;
    v.intraMatrix = {10, 20, 0};
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    for (int i = 0; i < 64; ++i) {
        // Values arrive in zigzag order and are stored in raster order. The 0 ends the list and
        // the last value before it fills the rest, so 10, 20, 0 means 10 once and 20 for the other
        // 63.
        EXPECT_EQ(d->intraQuantMatrix[g_zigzagScan[i]], i == 0 ? 10 : 20) << i;
        EXPECT_EQ(d->nonIntraQuantMatrix[i], g_defaultNonIntraQuantMatrix[i]);
    }
    EXPECT_EQ(d->sequenceInfo.intra_quant_mat[0], 10);
    EXPECT_EQ(d->sequenceInfo.intra_quant_mat[1], 20);
    // The raw list keeps the ending 0 instead of the filled-in values.
    EXPECT_EQ(d->sequenceInfo.intra_quant_mat[2], 0);
    EXPECT_EQ(d->layerWidth, 176);

    // 64 values need no ending 0; the header goes on right after them
    v.intraMatrix.clear();
    for (uint32_t i = 0; i < 64; ++i) v.nonIntraMatrix.push_back(100 + i);
    // This bit comes late in the header, so taking a 65th matrix value would put it out of place.
    v.scalability = 1;
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(d->nonIntraQuantMatrix[g_zigzagScan[i]], 100 + i);
        // A layer that loads no intra matrix returns to the default and does not keep the one
        // loaded before.
        EXPECT_EQ(d->intraQuantMatrix[i], g_defaultIntraQuantMatrix[i]);
    }
    EXPECT_EQ(d->vol.scalability, 1u);
}

TEST_F(VOLHeader, ComplexityEstimationFlags) {
    VolSpec v = withComplexity();
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    // One flag per group was written, and opaque is a neighbour left at 0, so a shifted read would
    // show.
    EXPECT_EQ(d->vol.intra_cae, 1u);
    EXPECT_EQ(d->vol.opaque, 0u);
    EXPECT_EQ(d->vol.intra_blocks, 1u);
    EXPECT_EQ(d->vol.vlc_bits, 1u);
    EXPECT_EQ(d->vol.halfpel4, 1u);
    EXPECT_EQ(d->vol.complexity_estimation_disable, 0u);
    // This bit follows the 28 bits of the estimation block and checks that they were consumed.
    EXPECT_EQ(d->vol.resync_marker_disable, 1u);
}

// Two references held (each by the pool and by its slot).
struct HeldReferences {
    CVideoFrame* a;
    CVideoFrame* b;
    explicit HeldReferences(CVideoObjectDecoder& d)
        : a(createFrame(d.alloc, 0, CVideoRect(0, 0, 16, 16))), b(createFrame(d.alloc, 0, CVideoRect(0, 0, 16, 16))) {
        // The slot's reference can be dropped without freeing the frame, so the test can still
        // read the count afterwards.
        a->refCount = b->refCount = 2;
        d.forwardRef = a;
        d.backwardRef = b;
    }
    // Destroys the frames whatever their count. It runs at the end of the test body, before
    // TearDown destroys the decoder that supplied the allocator.
    ~HeldReferences() {
        destroyFrame(a);
        destroyFrame(b);
    }
};

TEST_F(VOLHeader, SizeChangeReleasesReferences) {
    VolSpec v;
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    EXPECT_EQ(d->sizeChanged, 0);  // the first layer has no previous size
    HeldReferences refs(*d);
    // Repeating the same header must not count as a size change, so both slots keep their frames.
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    EXPECT_EQ(d->sizeChanged, 0);
    EXPECT_EQ(d->forwardRef, refs.a);
    EXPECT_EQ(d->backwardRef, refs.b);
    v.width = 352;
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    EXPECT_EQ(d->sizeChanged, 1);
    EXPECT_EQ(d->forwardRef, nullptr);
    EXPECT_EQ(d->backwardRef, nullptr);
    // One reference is left from the two, the one that stands for the pool.
    EXPECT_EQ(refs.a->refCount, 1u);
    EXPECT_EQ(refs.b->refCount, 1u);
    // prevWidth holds the size that was replaced.
    EXPECT_EQ(d->prevWidth, 176);
    EXPECT_NE(d->streamEvents & EVENT_LAYER_ACCEPTED, 0u);
}

TEST_F(VOLHeader, SameReferenceInBothSlotsIsDroppedOnce) {
    ASSERT_EQ(vol(writeVOL(VolSpec())), 0u);
    CVideoFrame* f = createFrame(d->alloc, 0, CVideoRect(0, 0, 16, 16));
    // One count for the pool and one for each slot. The size change must take off a single one,
    // giving 2 and not 1.
    f->refCount = 3;
    d->forwardRef = d->backwardRef = f;
    VolSpec v;
    // A change of height alone is enough to trigger the release.
    v.height = 288;
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    EXPECT_EQ(f->refCount, 2u);
    destroyFrame(f);
}

using GOVHeader = HeaderTest;

// The marker sits between minutes and seconds, and the last bit written is broken_link, fixed at
// 0.
std::vector<uint8_t> gov(uint32_t h, uint32_t m, uint32_t s, uint32_t marker = 1, uint32_t closed = 1) {
    BitWriter w;
    w.put(h, 5).put(m, 6).put(marker, 1).put(s, 6).put(closed, 1).put(0, 1);
    return w.unit();
}

TEST_F(GOVHeader, TimeCodeAndOffsets) {
    start(gov(1, 2, 3));
    EXPECT_EQ(decodeGOVHead(*d), 0u);
    EXPECT_EQ(d->govInfo.valid, 1);
    // The 18-bit code as it stands in the stream: hours from bit 13, minutes from bit 7, the
    // marker at bit 6 and seconds below it, 8515 in total.
    EXPECT_EQ(d->govInfo.time_code, 8192u + 2 * 128 + 64 + 3);
    EXPECT_EQ(d->govInfo.time_code_hours, 1u);
    EXPECT_EQ(d->govInfo.time_code_minutes, 2u);
    EXPECT_EQ(d->govInfo.time_code_seconds, 3u);
    EXPECT_EQ(d->govInfo.closed_gov, 1);
    EXPECT_EQ(d->govInfo.broken_link, 0);
    // 1:02:03 in seconds is 3600 + 120 + 3. The first GOV becomes the base and its own offset is
    // 0.
    EXPECT_EQ(d->govTimeBase[0], 3723);
    EXPECT_EQ(d->govTimeBase[1], 0);
    EXPECT_EQ(d->govTimePending, 1u);

    start(gov(1, 2, 13));
    decodeGOVHead(*d);
    // 1:02:13 is 3733 seconds, 10 after the base.
    EXPECT_EQ(d->govTimeBase[1], 10);
    d->govTimePending = 0;  // taken by a VOP
    // before the first GOV: offset 0, pending left as it was
    start(gov(1, 2, 1));
    decodeGOVHead(*d);
    // 1:02:01 is 3721 seconds, 2 before the base, and is held at 0 instead of going negative.
    EXPECT_EQ(d->govTimeBase[1], 0);
    EXPECT_EQ(d->govTimePending, 0u);
    // The time code itself is still recorded, although the offset was not taken from it.
    EXPECT_EQ(d->govInfo.time_code_seconds, 1u);
}

TEST_F(GOVHeader, MarkerZeroChangesNothing) {
    start(gov(0, 0, 10));
    decodeGOVHead(*d);
    const GOVInfo before = d->govInfo;
    // Hours and minutes come before the zero marker, so they have been read when the header fails
    // and must not be stored.
    start(gov(2, 3, 4, 0));
    EXPECT_EQ(decodeGOVHead(*d), 1u);
    EXPECT_EQ(d->unitError, 1u);
    EXPECT_EQ(std::memcmp(&d->govInfo, &before, sizeof before), 0);
    EXPECT_EQ(d->govTimeBase[0], 10);
}

TEST_F(GOVHeader, SequenceAndUserData) {
    BitWriter w;
    w.put(0xF5, 8);
    start(w.unit());
    EXPECT_EQ(decodeVOSHead(*d), 1u);
    EXPECT_EQ(d->govInfo.profile_and_level_indication, 0xF5);
    EXPECT_EQ(d->govInfo.visual_object_sequence, 1);
    // A leftover length that the call has to clear.
    d->userDataLength = 7;
    decodeUserData(*d);
    EXPECT_EQ(d->userDataLength, 0u);
    // The start-code value B2 together with its 000001 prefix.
    EXPECT_EQ(d->userDataLastStartCode, 0x1B2u);
    EXPECT_NE(d->streamEvents & EVENT_USER_DATA, 0u);
}

}  // namespace
}  // namespace m4v::test
