// H.263 picture, GOB and slice headers, translated into the layer and VOP
// state that the macroblock layer reads.
#include "decoder/bitstream/vlc_tables.h"
#include "decoder/decoder.h"
#include "decoder/headers/header_util.h"
#include "decoder/headers/headers.h"

namespace m4v {

namespace {

// A picture header as parsed, before it is committed to the decoder.
struct ShortHeader {
    H263Info info;
    VOPState vop;
    uint32_t gobsPerPicture = 0;
    uint32_t mbsPerGOB = 0;
    uint32_t tr = 0;
    uint32_t pei = 0;
};

struct SourceFormat {
    uint32_t width, height, gobs, mbsPerGOB, mbaBits, swiBits;
};

// By source format code 1 to 6; 6 (custom) gets its size from CPFMT.
const SourceFormat kSourceFormats[7] = {
    {0, 0, 0, 0, 0, 0},          {128, 96, 6, 8, 6, 4},      {176, 144, 9, 11, 7, 4},
    {352, 288, 18, 22, 9, 5},    {704, 576, 18, 88, 11, 6},  {1408, 1152, 18, 352, 13, 7},
    {0, 0, 18, 352, 13, 7},
};

// Macroblock count above which slice headers carry SEPB2.
constexpr uint32_t SEPB2_MB_COUNT = 1583;

uint32_t setSourceFormat(ShortHeader& h, uint32_t code) {
    if (code == 0) return RESULT_BAD_FORMAT;
    if (code == 7) return RESULT_OK;  // extended PTYPE: PLUSPTYPE decides
    const SourceFormat& f = kSourceFormats[code];
    h.info.width = f.width;
    h.info.height = f.height;
    h.gobsPerPicture = f.gobs;
    h.mbsPerGOB = f.mbsPerGOB;
    h.info.mbaBits = f.mbaBits;
    h.info.swiBits = f.swiBits;
    return RESULT_OK;
}

uint32_t mbaBitsForCount(uint32_t mbCount, uint32_t current) {
    if (mbCount <= 48) return 6;
    if (mbCount <= 99) return 7;
    if (mbCount <= 396) return 9;
    if (mbCount <= 1584) return 11;
    if (mbCount <= 6336) return 13;
    if (mbCount <= 9216) return 14;
    return current;
}

uint32_t swiBitsForWidth(uint32_t width, uint32_t current) {
    if (width <= 176) return 4;
    if (width <= 352) return 5;
    if (width <= 704) return 6;
    if (width <= 1412) return 7;
    return current;
}

// CPFMT: the custom picture size and its GOB layout.
uint32_t readCustomFormat(BitReader& r, ShortHeader& h) {
    H263Info& i = h.info;
    i.pixel_aspect_code = uint8_t(readBits(r, 4));
    i.pwi = readBits(r, 9);
    readBit(r);
    i.phi = readBits(r, 9);
    if (i.phi == 0) return RESULT_BAD_FORMAT;  // no picture rows
    i.width = (i.pwi + 1) * 4;
    i.height = i.phi * 4;
    const uint32_t mbW = (i.width + 15) / 16, mbH = (i.height + 15) / 16;
    if (i.height <= 400) {
        uint32_t rows = i.rru ? 2 : 1;
        h.gobsPerPicture = (mbH + rows - 1) / rows;
        h.mbsPerGOB = rows * mbW;
    } else if (i.height <= 800) {
        h.gobsPerPicture = (mbH + 1) / 2;
        h.mbsPerGOB = 2 * mbW;
    } else {
        h.gobsPerPicture = (mbH + 3) / 4;
        h.mbsPerGOB = 4 * mbW;
    }
    if (i.ss) {
        i.mbaBits = mbaBitsForCount(mbW * mbH, i.mbaBits);
        i.swiBits = swiBitsForWidth(i.width, i.swiBits);
    }
    if (i.pixel_aspect_code == 15) {
        i.par_width = uint8_t(readBits(r, 8));
        i.par_height = uint8_t(readBits(r, 8));
    }
    return RESULT_OK;
}

// Keeps what a PLUSPTYPE header with UFEP 0 does not repeat.
void keepFromLastHeader(ShortHeader& h, const H263Info& last, const VOPState& lastVop, uint32_t gobs,
                        uint32_t mbsPerGOB) {
    H263Info& i = h.info;
    i.sourceFormat = last.sourceFormat;
    i.width = last.width;
    i.height = last.height;
    i.customPCF = last.customPCF;
    i.umv = last.umv;
    i.sac = last.sac;
    i.ap = last.ap;
    i.advanced_intra_coding = last.advanced_intra_coding;
    i.df = last.df;
    i.ss = last.ss;
    i.rps = last.rps;
    i.isd = last.isd;
    i.aiv = last.aiv;
    i.mq = last.mq;
    i.pixel_aspect_code = last.pixel_aspect_code;
    i.par_width = last.par_width;
    i.par_height = last.par_height;
    i.pwi = last.pwi;
    i.phi = last.phi;
    i.clockConversionCode = last.clockConversionCode;
    i.customClockDivisor = last.customClockDivisor;
    i.uui = last.uui;
    i.rectangularSlices = last.rectangularSlices;
    i.arbitrarySliceOrder = last.arbitrarySliceOrder;
    i.mbaBits = last.mbaBits;
    i.swiBits = last.swiBits;
    h.gobsPerPicture = gobs;
    h.mbsPerGOB = mbsPerGOB;
    h.vop.customPCF = lastVop.customPCF;
    h.vop.umvMode = lastVop.umvMode;
    h.vop.annexS = lastVop.annexS;
    h.vop.annexI = lastVop.annexI;
    h.vop.annexT = lastVop.annexT;
    h.vop.annexJ = lastVop.annexJ;
    h.vop.annexK = lastVop.annexK;
}

uint32_t decodePLUSPTYPE(CVideoObjectDecoder& d, ShortHeader& h) {
    BitReader& r = d.bits;
    H263Info& i = h.info;
    VOPState& vop = h.vop;
    const uint32_t ufep = read3Bits(r);
    if (ufep > 1) return RESULT_BAD_FORMAT;
    if (ufep == 1) {
        i.sourceFormat = read3Bits(r);
        if (setSourceFormat(h, i.sourceFormat) != RESULT_OK) return RESULT_BAD_FORMAT;
        i.customPCF = uint8_t(readBit(r));
        i.umv = uint8_t(readBit(r));
        i.sac = uint8_t(readBit(r));
        i.ap = uint8_t(readBit(r));
        i.advanced_intra_coding = uint8_t(readBit(r));
        i.df = uint8_t(readBit(r));
        i.ss = uint8_t(readBit(r));
        i.rps = uint8_t(readBit(r));
        i.isd = uint8_t(readBit(r));
        i.aiv = uint8_t(readBit(r));
        i.mq = uint8_t(readBit(r));
        if (!readBit(r)) return RESULT_BAD_FORMAT;
        if (read3Bits(r) != 0) return RESULT_BAD_FORMAT;
        vop.customPCF = i.customPCF;
        vop.umvMode = i.umv ? 2 : 0;
        vop.annexS = i.aiv;
        vop.annexI = i.advanced_intra_coding;
        vop.annexT = i.mq;
        vop.annexJ = i.df;
        vop.annexK = i.ss;
    } else {
        keepFromLastHeader(h, d.h263Info, d.vop, d.gobsPerPicture, d.mbsPerGOB);
    }
    // MPPTYPE
    i.pictureTypeCode = read3Bits(r);
    switch (i.pictureTypeCode) {
        case 1: vop.vop_coding_type = 1; break;
        case 2: vop.vop_coding_type = 4; vop.pbMode = 2; break;
        default: vop.vop_coding_type = 0; break;
    }
    i.rpr = uint8_t(readBit(r));
    i.rru = uint8_t(readBit(r));
    i.rtype = readBit(r);
    read2Bits(r);
    if (!readBit(r)) return RESULT_BAD_FORMAT;
    i.cpm = readBit(r);
    if (i.cpm) i.psbi = read2Bits(r);
    if (ufep == 1 && i.sourceFormat == 6 && readCustomFormat(r, h) != RESULT_OK) return RESULT_BAD_FORMAT;
    if (ufep == 1 && i.customPCF) {
        i.clockConversionCode = readBit(r);
        i.customClockDivisor = readBits(r, 7);
        if (i.customClockDivisor == 0) return RESULT_BAD_FORMAT;  // no clock
    }
    if (i.customPCF) read2Bits(r);  // ETR
    if (ufep == 1) {
        if (i.umv) i.uui = decodeVLC(r, d.tables->vlcUUI, vlcUUIBits, d.unitError);
        if (i.ss) {
            i.rectangularSlices = readBit(r);
            i.arbitrarySliceOrder = readBit(r);
        }
        if (i.rps) read3Bits(r);  // RPSMF
    }
    if (i.rps) {
        if (readBit(r)) readBits(r, 10);  // TRPI, TRP
        decodeVLC(r, d.tables->vlcBCI, vlcBCIBits, d.unitError);
    }
    if (d.unitError) return RESULT_BAD_FORMAT;
    return RESULT_OK;
}

void inferH263ProfileLevel(ShortHeader& h) {
    H263Info& i = h.info;
    i.h263Profile = 0;
    i.h263Level = 10;
    if (i.advanced_intra_coding || i.df || i.mq) i.h263Profile = 1;
    if (i.ap) i.h263Profile = 2;
    if (i.ss) i.h263Profile = 3;
    if (i.umv && i.uui == 2) i.h263Profile = 5;
    if (i.rpr || (i.pictureTypeCode != 0 && i.pictureTypeCode != 1)) i.h263Profile = 8;

    uint32_t rate100 = 2997;
    i.clockNumerator = 30000;
    i.clockDivisor = 1001;
    if (i.customPCF && i.customClockDivisor) {
        const uint32_t factor = i.clockConversionCode ? 1001 : 1000;
        i.clockNumerator = 1800000;
        i.clockDivisor = i.customClockDivisor * factor;
        rate100 = 180000000u / i.clockDivisor;
    }
    const uint32_t w = i.width, hh = i.height, f = rate100;
    if (w <= 176 && hh <= 144 && f <= 1497) i.h263Level = 10;
    else if (w <= 176 && hh <= 144 && f <= 2997) i.h263Level = 20;
    else if (w <= 352 && hh <= 288 && f <= 1497) i.h263Level = 20;
    else if (w <= 352 && hh <= 288 && f <= 2997) i.h263Level = 30;
    else if (w <= 352 && ((hh <= 288 && f <= 5000) || (hh <= 240 && f <= 5994))) i.h263Level = 50;
    else if (w <= 720 && ((hh <= 288 && f < 5000) || (hh <= 240 && f < 5994))) i.h263Level = 60;
    else if (w <= 720 && ((hh <= 576 && f < 5000) || (hh <= 480 && f < 5994))) i.h263Level = 70;
}

void setMVRange(ShortHeader& h) {
    VOPState& vop = h.vop;
    uint32_t range = 32;
    if (vop.umvMode == 1) {
        range = 64;
    } else if (vop.umvMode == 2) {
        const uint32_t w = h.info.width;
        range = w <= 352 ? 64 : w <= 708 ? 128 : w > 1408 ? 512 : 256;
    }
    vop.mvRangeForward = MVRangeParams{range, 1, 1};
    vop.mvRangeBackward = MVRangeParams{range, 1, 1};
    vop.vop_fcode_forward = vop.vop_fcode_backward = 1;
}

// Reads the whole picture header into `h`; 0 or the failure code.
uint32_t readPictureHeader(CVideoObjectDecoder& d, ShortHeader& h) {
    BitReader& r = d.bits;
    H263Info& i = h.info;
    VOPState& vop = h.vop;
    readBits(r, 16);
    readBits(r, 6);  // PSC
    h.tr = readBits(r, 8);
    i.temporal_reference = h.tr;
    read2Bits(r);  // PTYPE bits 1 and 2
    read3Bits(r);  // split screen, document camera, freeze picture release
    const uint32_t format = read3Bits(r);
    if (format != 7) i.sourceFormat = format;
    if (setSourceFormat(h, format) != RESULT_OK) {
        traceMessage("Error video_plane_with_short_header: Wrong Source Format in video_plane_with_short_header()\n");
        d.volKnown = 0;
        return RESULT_BAD_FORMAT;
    }
    if (format == 7) {
        if (decodePLUSPTYPE(d, h) != RESULT_OK) {
            traceMessage("Error video_plane_with_short_header: Wrong PLUSPTYPE in video_plane_with_short_header()\n");
            return RESULT_BAD_FORMAT;
        }
        i.plusptype = 1;
    } else {
        i.pictureTypeCode = readBit(r);
        vop.vop_coding_type = i.pictureTypeCode;
        i.umv = uint8_t(readBit(r));
        vop.umvMode = i.umv;
        i.sac = uint8_t(readBit(r));
        i.ap = uint8_t(readBit(r));
        i.pb = readBit(r);
        vop.pbMode = i.pb;
    }
    i.pquant = readBits(r, 5);
    if (i.pquant == 0) i.pquant = 1;
    vop.intraQuant = vop.vop_quant = i.pquant;
    if (!i.plusptype) {
        i.cpm = readBit(r);
        if (i.cpm) i.psbi = read2Bits(r);
    }
    if (vop.pbMode == 1 || vop.pbMode == 2) {
        readBits(r, vop.customPCF ? 5 : 3);  // TRB
        i.dbquant = read2Bits(r);
    }
    // PEI and PSUPP (bits past the unit are zeros, which end the loop)
    while ((h.pei = readBit(r)) != 0) readBits(r, 8);
    // A picture needs a size: a custom format or UFEP 0 without an earlier one
    // has none.
    if (i.width == 0 || i.height == 0 || readPastEnd(r)) {
        traceMessage("Error video_plane_with_short_header: Wrong PLUSPTYPE in video_plane_with_short_header()\n");
        return RESULT_BAD_FORMAT;
    }
    return RESULT_OK;
}

// The short-header state of the MPEG-4 layer tools.
void setShortHeaderLayer(CVideoObjectDecoder& d, const H263Info& i) {
    VOLState& v = d.vol;
    d.timeIncrementBits = 4;
    setLayerShape(v, 0);
    v.obmc_disable = 1;
    v.sprite_enable = 0;
    v.quant_precision = 5;
    v.bits_per_pixel = 8;
    v.data_partitioned = v.reversible_vlc = v.quant_type = 0;
    v.scalability = v.not_8_bit = 0;
    v.quarter_sample = 0;
    v.interlaced = 0;
    v.vop_time_increment_resolution = i.clockNumerator;
    v.fixed_vop_time_increment = i.clockDivisor;
}

// The H.263 clock: ticks of the picture clock since the last whole second.
void advanceShortHeaderClock(CVideoObjectDecoder& d, uint32_t tr, const H263Info& i) {
    int64_t& seconds = d.h263Time[0];
    int64_t& lastTR = d.h263Time[1];
    int64_t& ticks = d.h263Time[2];
    const uint32_t steps = lastTR < 0 ? 0 : (tr - uint32_t(lastTR)) & 255;
    ticks += int64_t(steps) * i.clockDivisor;
    d.timestamp = uint32_t(seconds * i.clockNumerator + ticks);
    if (ticks > int64_t(i.clockNumerator)) {
        // carry whole seconds; the remainder stays, so time stamps keep
        // counting ticks evenly
        seconds += ticks / i.clockNumerator;
        ticks %= i.clockNumerator;
    }
    lastTR = tr;
}

}  // namespace

uint32_t video_plane_with_short_header(CVideoObjectDecoder& d) {
    ShortHeader h;
    clearRecord(h.info);
    if (readPictureHeader(d, h) != RESULT_OK) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return d.unitError;
    }
    H263Info& i = h.info;
    i.valid = 1;
    inferH263ProfileLevel(h);
    setMVRange(h);
    VOPState& vop = h.vop;
    vop.vop_time_increment = h.tr;
    vop.vop_coded = 1;
    vop.interlaced = 0;
    vop.intra_dc_vlc_thr = 0;
    vop.alternate_vertical_scan_flag = 0;
    vop.vop_rounding_type = i.rtype;
    vop.annexF = i.ap;

    // Accepted: commit.
    if (!d.headerStateSaved) {
        d.savedVol = d.vol;
        d.savedVop = d.vop;
        d.savedTimeIncrementBits = d.timeIncrementBits;
    }
    d.headerStateSaved = 1;
    d.prevWidth = d.layerWidth;
    d.prevHeight = d.layerHeight;
    d.h263Info = i;
    d.govInfo.valid = 0;
    d.govInfo.visual_object_sequence = 0;
    d.sequenceInfo.valid = 0;
    d.vopInfo.valid = 0;
    d.vop = vop;
    setShortHeaderLayer(d, i);
    d.pei = h.pei;
    d.gobsPerPicture = h.gobsPerPicture;
    d.mbsPerGOB = h.mbsPerGOB;
    advanceShortHeaderClock(d, h.tr, i);

    d.layerWidth = int32_t(i.width);
    d.layerHeight = int32_t(i.height);
    d.vol.video_object_layer_width = i.width;
    d.vol.video_object_layer_height = i.height;
    if (d.displayWidth < 1 || d.displayHeight < 1) {
        d.displayWidth = i.width;
        d.displayHeight = i.height;
    }
    d.streamEvents |= EVENT_SHORT_HEADER;
    d.sizeChanged = (d.layerWidth != d.prevWidth || d.layerHeight != d.prevHeight) && d.prevWidth != 0 &&
                    d.prevHeight != 0;
    // References of the old size would be read with the new geometry.
    if (d.sizeChanged) releaseLayerReferences(d);
    return d.unitError;
}

uint32_t decodeGOBHead(CVideoObjectDecoder& d, uint32_t& gobNumber, uint32_t& quant) {
    BitReader& r = d.bits;
    readBits(r, 16);
    readBit(r);  // GBSC
    gobNumber = readBits(r, 5);
    if (d.h263Info.cpm) read2Bits(r);  // GSBI
    read2Bits(r);                      // GFID
    quant = readBits(r, 5);
    return 0;
}

uint32_t decodeSliceHead(CVideoObjectDecoder& d, uint32_t& mba, uint32_t& quant) {
    BitReader& r = d.bits;
    H263Info& i = d.h263Info;
    mba = 0;
    readBits(r, 16);
    readBit(r);  // SSC
    if (!readBit(r)) d.unitError = UNIT_ERROR_SYNTAX;  // SEPB1
    if (i.cpm) i.ssbi = readBits(r, 4);
    mba = readBits(r, i.mbaBits);
    if (d.mbCount > SEPB2_MB_COUNT && !readBit(r)) d.unitError = UNIT_ERROR_SYNTAX;  // SEPB2
    quant = readBits(r, 5);
    if (i.rectangularSlices) i.swi = readBits(r, i.swiBits);
    if (!readBit(r)) d.unitError = UNIT_ERROR_SYNTAX;  // SEPB3
    read2Bits(r);                                      // GFID
    return 0;
}

uint32_t decodeMBA(CVideoObjectDecoder& d, uint32_t& mba) {
    BitReader& r = d.bits;
    if (!readBit(r)) d.unitError = UNIT_ERROR_SYNTAX;
    mba = readBits(r, d.h263Info.mbaBits);
    if (!readBit(r)) d.unitError = UNIT_ERROR_SYNTAX;
    return 0;
}

void readShortHeaderIntraDC(CVideoObjectDecoder& d, int32_t& value) { value = readShortHeaderIntraDC(d.bits); }

}  // namespace m4v
