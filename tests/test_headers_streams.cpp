// The header parsers over the ffmpeg-made stream corpus, checked against what
// ffprobe and ffmpeg's decoder report (streams/expected.tsv) and against the
// encoder arguments of each stream (streams/manifest.txt).
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <set>

#include "tests/test_headers_support.h"

namespace m4v::test {
namespace {

// Parses the headers of encoded streams with one decoder per test and compares the state left in
// it with the stream's expectation row and encoder arguments. The stream test reads a file and
// picks the MPEG-4 or H.263 check by codec. Both checks cut the stream into units, parse them in
// stream order, gather picture types and times on the way and compare the layer fields at the end.
// The walk over GOB and slice headers begins at the reader position the picture header left, so it
// must run before another unit is started. Two more tests use fixed files, one for that walk and
// one for loaded matrices.
struct Fraction {
    uint64_t num = 0, den = 1;
};

// "30000/1001" gives 30000 over 1001; text without a slash, such as "25", gives 25 over 1.
Fraction parseFraction(const std::string& s) {
    Fraction f;
    size_t slash = s.find('/');
    f.num = std::strtoull(s.c_str(), nullptr, 10);
    f.den = slash == std::string::npos ? 1 : std::strtoull(s.c_str() + slash + 1, nullptr, 10);
    return f;
}

// Cross-multiplies, so neither ratio has to be reduced: 24:22 matches 12/11 because 24 * 11 and 22
// * 12 are both 264.
bool sameRatio(uint64_t a, uint64_t b, const Fraction& f) { return a * f.den == b * f.num; }

// Returns 0 when the argument is absent, which callers take as "not given". In "-q:v 10 -ps 300"
// the name "-q:v" yields 10, since atoi stops at the space.
uint32_t argValue(const CorpusStream& s, const std::string& name) {
    size_t at = s.args.find(name + " ");
    return at == std::string::npos ? 0 : uint32_t(std::atoi(s.args.c_str() + at + name.size() + 1));
}

// An uncoded VOP is N whatever its coding type says. The mask keeps the index inside the four
// letters.
char vopLetter(const VOPState& v) {
    if (!v.vop_coded) return 'N';
    return "IPBS"[v.vop_coding_type & 3];
}

}  // namespace

// Names the stream in test output instead of dumping its bytes.
void PrintTo(const CorpusStream& s, std::ostream* os) { *os << s.field.at("name"); }

namespace {

class CorpusHeaders : public HeaderTest, public ::testing::WithParamInterface<CorpusStream> {
protected:
    // Both checks return void because the ASSERT macros leave the function with a plain return.
    void checkMPEG4(const CorpusStream& s, const std::vector<uint8_t>& data);
    void checkH263(const CorpusStream& s, const std::vector<uint8_t>& data);
};

void CorpusHeaders::checkMPEG4(const CorpusStream& s, const std::vector<uint8_t>& data) {
    // The reference hides the fixture's pointer of the same name, so the pointer has to be reached
    // through this.
    CVideoObjectDecoder& d = *this->d;
    std::string types;
    std::vector<uint32_t> stamps;
    uint32_t fcodeMax = 0, layers = 0;
    // The two flags accumulate in opposite ways: alternate turns true if one coded VOP uses the
    // scan, topFirst stays true only if no coded interlaced VOP has the flag at 0.
    bool alternate = false, topFirst = true;
    for (const StreamUnit& u : cutMPEG4(data)) {
        // Units with other start codes are passed over unparsed.
        if (u.startCode >= 0x20 && u.startCode <= 0x2F) {
            ASSERT_EQ(vol(u.bytes), 0u) << "layer header rejected";
            buildStoreIfNeeded();
            ++layers;
        } else if (u.startCode == 0xB6) {
            // Success is 1 here but 0 for a layer header, so the two results can't be tested
            // alike.
            ASSERT_EQ(vop(u.bytes), 1u) << "VOP " << types.size();
            ASSERT_EQ(d.unitError, 0u);
            // The letter goes in before uncoded VOPs are skipped: two coded VOPs and an uncoded
            // one give three letters but two time stamps.
            types += vopLetter(d.vop);
            // a VOP that is not coded repeats a picture and its time
            if (!d.vop.vop_coded) continue;
            stamps.push_back(d.timestamp);
            fcodeMax = std::max(fcodeMax, d.vop.vop_fcode_forward);
            // Only a B-VOP header carries a backward fcode.
            if (d.vop.vop_coding_type == 2) fcodeMax = std::max(fcodeMax, d.vop.vop_fcode_backward);
            alternate |= d.vop.alternate_vertical_scan_flag != 0;
            if (d.vol.interlaced) topFirst &= d.vop.top_field_first != 0;
        }
    }
    ASSERT_GE(layers, 1u);
    const VOLState& v = d.vol;
    EXPECT_EQ(v.video_object_layer_width, uint32_t(std::stoi(s["width"])));
    EXPECT_EQ(v.video_object_layer_height, uint32_t(std::stoi(s["height"])));
    EXPECT_EQ(d.displayWidth, v.video_object_layer_width);
    // ffmpeg prints the layer's tick as 1/resolution
    EXPECT_EQ(v.vop_time_increment_resolution, parseFraction(s["time_base"]).den);
    Fraction sar = parseFraction(s["sar"]);
    EXPECT_TRUE(sameRatio(v.par_width, v.par_height, sar)) << v.par_width << ":" << v.par_height;
    EXPECT_EQ(types, s["decode_types"]);
    EXPECT_EQ(fcodeMax, uint32_t(std::stoi(s["fcode_max"])));

    // Display-order time stamps step by whole frame periods (encoders may
    // drop a frame).
    Fraction rate = parseFraction(s["frame_rate"]);
    // A step of k frames lasts k * den / num seconds, so ticks * num must equal k * resolution *
    // den. At resolution 30000 and rate 30000/1001, a step of 1001 ticks is k = 1 and 2002 ticks
    // is k = 2, with no rounding.
    const uint64_t period = uint64_t(v.vop_time_increment_resolution) * rate.den;
    // A B-VOP is decoded after the later reference it depends on, so stamps may arrive as 0, 3, 1,
    // 2.
    std::sort(stamps.begin(), stamps.end());
    for (size_t i = 1; i < stamps.size(); ++i) {
        // The sort keeps the unsigned difference from wrapping. A repeated stamp gives 0 and fails
        // the test below.
        const uint64_t step = uint64_t(stamps[i] - stamps[i - 1]) * rate.num;
        EXPECT_TRUE(step > 0 && step % period == 0) << "picture " << i << ": " << stamps[i - 1] << " -> " << stamps[i];
    }

    EXPECT_EQ(v.quarter_sample, uint32_t(s.hasFeature("qpel")));
    EXPECT_EQ(v.interlaced, uint32_t(s.hasFeature("interlaced")));
    EXPECT_EQ(alternate, s.hasFeature("alt"));
    EXPECT_EQ(v.data_partitioned, uint32_t(s.hasFeature("dp")));
    // The field disables markers, so a stream with the resync feature must read 0.
    EXPECT_EQ(v.resync_marker_disable, uint32_t(!s.hasFeature("resync")));
    EXPECT_EQ(v.quant_type, uint32_t(s.hasArg("-mpeg_quant 1")));
    if (s.hasArg("-top 1")) {
        EXPECT_TRUE(topFirst);
    }
    if (s.hasFeature("dp")) {
        EXPECT_NE(d.dpMCBPC, nullptr);
        EXPECT_NE(d.dpDCValues, nullptr);
    }
    uint32_t points = 0;
    // The feature name carries the point count: gmc3 means three warping points, and no such
    // feature leaves 0.
    for (uint32_t n = 1; n <= 4; ++n)
        if (s.hasFeature("gmc" + std::to_string(n))) points = n;
    // The coded value 2 is kept in sequenceInfo, while the working layer state reads 0. spriteMode
    // is 4 with or without warping points, so it does not tell the two apart.
    EXPECT_EQ(d.sequenceInfo.sprite_enable, points ? 2u : 0u);
    EXPECT_EQ(v.no_of_sprite_warping_points, points);
    EXPECT_EQ(v.sprite_enable, 0u);
    EXPECT_EQ(d.spriteMode, 4u);
}

// Walks the GOB or slice headers of one picture whose header was just read.
void checkResyncHeaders(CVideoObjectDecoder& d, const std::vector<uint8_t>& unit, const CorpusStream& s,
                        const char* type, std::vector<uint8_t>& scratch) {
    // A given -q:v fixes the quantiser unless -lumi_mask is also present; otherwise the headers
    // get the range check alone.
    const uint32_t q = argValue(s, "-q:v");
    const bool fixedQuant = q != 0 && !s.hasArg("-lumi_mask");
    if (d.h263Info.ss) {
        // 99 is a filler that fails the check if decodeMBA leaves the output untouched. The first
        // slice has no start code of its own, so its address is read straight after the picture
        // header.
        uint32_t mba = 99;
        ASSERT_EQ(decodeMBA(d, mba), 0u);
        EXPECT_EQ(mba, 0u);
        EXPECT_EQ(d.unitError, 0u) << type;
    }
    // Starting at 0 makes the first number found at least 1, as GOB or slice 0 begins with the
    // picture itself.
    uint32_t last = 0, count = 0;
    // Byte-aligned resynchronisation points, without the closing picture start code.
    for (size_t i = 3; i + 6 < unit.size(); ++i) {
        // Looks for sixteen zero bits and a one. A third byte of 0x84 passes, as GOB number 1;
        // 0x80 to 0x83 belong to a picture start code and are skipped.
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] < 0x80 || isPictureStartCode(unit, i)) continue;
        // The reader points into this copy, so the caller owns the buffer and it outlives the
        // call.
        scratch.assign(unit.begin() + long(i), unit.end());
        initBitReader(d.bits, scratch.data(), uint32_t(scratch.size()));
        ASSERT_TRUE(findResyncMarker(d.bits));
        uint32_t number = 0, quant = 0;
        if (d.h263Info.ss) {
            ASSERT_EQ(decodeSliceHead(d, number, quant), 0u);
            EXPECT_EQ(d.unitError, 0u) << type << " slice at byte " << i;
            EXPECT_LT(number, d.mbCount);
        } else {
            ASSERT_EQ(decodeGOBHead(d, number, quant), 0u);
            EXPECT_LT(number, d.gobsPerPicture);
        }
        EXPECT_GT(number, last) << type << " at byte " << i;
        if (fixedQuant) {
            EXPECT_EQ(quant, q);
        }
        EXPECT_TRUE(quant >= 1 && quant <= 31);
        last = number;
        ++count;
    }
    // Without this a walk that found no marker would pass, as the checks inside the loop would not
    // have run.
    if (s.hasArg("-ps")) {
        EXPECT_GT(count, 0u) << type;
    }
}

void CorpusHeaders::checkH263(const CorpusStream& s, const std::vector<uint8_t>& data) {
    std::string types;
    // lastTR is -1 until the first picture is read, which therefore has time 0.
    int64_t ticks = 0, lastTR = -1;
    std::vector<uint8_t> scratch;
    uint32_t lastStamp = 0;
    for (const StreamUnit& u : cutH263(data)) {
        ASSERT_EQ(picture(u.bytes), 0u) << "picture " << types.size();
        buildStoreIfNeeded();
        const H263Info& i = d->h263Info;
        // Types 2 and 3 become a question mark and larger ones a space, so an unexpected type
        // shows up as a mismatch and the index stays within the text.
        types += "IP?? "[std::min<uint32_t>(d->vop.vop_coding_type, 4)];
        // the clock counts every TR step
        ticks += lastTR < 0 ? 0 : ((i.temporal_reference - uint32_t(lastTR)) & 255) * int64_t(i.clockDivisor);
        // The step is taken modulo 256, so the reference may wrap: from 254 to 2 is 4 steps, or
        // 4004 ticks with a divisor of 1001.
        lastTR = i.temporal_reference;
        EXPECT_EQ(d->timestamp, uint32_t(ticks)) << "picture " << types.size();
        if (types.size() > 1) {
            EXPECT_GT(d->timestamp, lastStamp);
        }
        lastStamp = d->timestamp;
        checkResyncHeaders(*d, current, s, types.c_str(), scratch);
    }
    // From here on the fields of the last picture stand for the whole stream.
    const H263Info& i = d->h263Info;
    EXPECT_EQ(i.width, uint32_t(std::stoi(s["width"])));
    EXPECT_EQ(i.height, uint32_t(std::stoi(s["height"])));
    EXPECT_EQ(d->layerWidth, int32_t(i.width));
    EXPECT_TRUE(sameRatio(i.clockNumerator, i.clockDivisor, parseFraction(s["time_base"])))
        << i.clockNumerator << "/" << i.clockDivisor;
    EXPECT_EQ(types, s["decode_types"]);
    EXPECT_EQ(i.plusptype, uint8_t(s.hasFeature("plus")));
    EXPECT_EQ(i.advanced_intra_coding, uint8_t(s.hasFeature("aic")));
    EXPECT_EQ(i.mq, uint8_t(s.hasFeature("mq")));
    EXPECT_EQ(i.ss, uint8_t(s.hasFeature("ss")));
    EXPECT_EQ(i.umv, uint8_t(s.hasFeature("umv")));
    EXPECT_EQ(i.aiv, uint8_t(s.hasFeature("aiv")));
    EXPECT_EQ(i.df, uint8_t(s.hasFeature("loop")));
    EXPECT_EQ(i.ap, uint8_t(s.hasFeature("ap")));
    EXPECT_EQ(d->vop.annexI, uint32_t(i.advanced_intra_coding));
    EXPECT_EQ(d->vop.annexS, uint32_t(i.aiv));
    EXPECT_EQ(d->vop.annexT, uint32_t(i.mq));
    // The mode is 0 without unrestricted vectors, 1 with them under a baseline header and 2 under
    // PLUSPTYPE.
    EXPECT_EQ(d->vop.umvMode, i.umv ? (i.plusptype ? 2u : 1u) : 0u);
    if (i.sourceFormat == 6) {
        // CPFMT pixel aspect: 1 square, 2 the 12:11 of CIF
        Fraction sar = parseFraction(s["sar"]);
        EXPECT_EQ(i.pixel_aspect_code, sameRatio(1, 1, sar) ? 1 : 2);
    }
}

TEST_P(CorpusHeaders, MatchesFFprobe) {
    const CorpusStream& s = GetParam();
    std::vector<uint8_t> data = readFile(corpusDir() + s["file"]);
    // readFile returns an empty vector for a file it can't open, so a missing file stops here.
    ASSERT_FALSE(data.empty()) << s["file"];
    if (s["codec"] == "mpeg4")
        checkMPEG4(s, data);
    else
        checkH263(s, data);
}

// Slice-structured pictures around the size where slice headers gain SEPB2:
// 4CIF (1584 macroblocks, 11-bit MBA) has it, 688x560 (1505, 11-bit) does
// not, 1280x720 (3600, 13-bit) has it. Each file holds the first slices.
TEST_F(HeaderTest, SliceHeadersAroundSEPB2) {
    for (const char* size : {"704x576", "688x560", "1280x720"}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> data =
            readFile(std::string(M4VDEC_SOURCE_DIR) + "/tests/data/headers/h263p_slices_" + size + ".263");
        std::vector<StreamUnit> units = cutH263(data);
        ASSERT_EQ(units.size(), 1u);
        ASSERT_EQ(picture(units[0].bytes), 0u);
        // One decoder takes the three sizes in turn, so the store has to follow each change.
        buildStoreIfNeeded();
        ASSERT_EQ(d->h263Info.ss, 1);
        // The row has arguments but no fields, which is enough because the walk reads the
        // arguments alone. They demand quantiser 10 and at least one further slice.
        CorpusStream s;
        s.args = "-q:v 10 -ps 300";
        std::vector<uint8_t> scratch;
        checkResyncHeaders(*d, current, s, size, scratch);
    }
}

// ffmpeg takes its -intra_matrix / -inter_matrix in raster order and writes
// them in zigzag order, so the parsed matrices must come back in raster order.
TEST_F(HeaderTest, LoadedMatricesFromEncoder) {
    uint16_t intra[64], inter[64];
    for (int i = 0; i < 64; ++i) {
        // The values 8 to 71 differ at each position, so a swapped pair can't go unnoticed.
        intra[i] = uint16_t(8 + i);
        inter[i] = uint16_t(16 + i / 8);
    }
    // The last value differs from its neighbours, so filling the tail with an earlier value would
    // be caught.
    inter[63] = 99;
    std::vector<uint8_t> data =
        readFile(std::string(M4VDEC_SOURCE_DIR) + "/tests/data/headers/mpeg4_custom_matrices.m4v");
    bool seen = false;
    for (const StreamUnit& u : cutMPEG4(data)) {
        if (u.startCode < 0x20 || u.startCode > 0x2F) continue;
        ASSERT_EQ(vol(u.bytes), 0u);
        seen = true;
    }
    ASSERT_TRUE(seen);
    ASSERT_EQ(d->vol.quant_type, 1u);
    ASSERT_EQ(d->vol.load_intra_quant_mat, 1u);
    ASSERT_EQ(d->vol.load_nonintra_quant_mat, 1u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(d->intraQuantMatrix[i], intra[i]) << i;
        EXPECT_EQ(d->nonIntraQuantMatrix[i], inter[i]) << i;
    }
    // the raw values in reading order: the first ones of the zigzag scan
    const uint8_t firstIntra[6] = {8, 9, 16, 24, 17, 10};
    // The scan starts at raster positions 0, 1, 8, 16, 9, 2; adding 8 gives the expected values.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d->sequenceInfo.intra_quant_mat[i], firstIntra[i]);
}

std::vector<CorpusStream> corpus() {
    std::vector<CorpusStream> rows = readCorpus();
    // An empty list would otherwise leave the suite with no stream to check and no failure.
    if (rows.empty()) ADD_FAILURE() << "no stream corpus at " << corpusDir();
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Streams, CorpusHeaders, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<CorpusStream>& p) { return p.param["name"]; });

}  // namespace
}  // namespace m4v::test
