// Helpers of the header tests: a decoder per test, starting the bit reader
// on a unit, cutting corpus streams into units and reading the corpus
// expectations.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/headers/headers.h"
#include "decoder/memory/frame_store.h"
#include "tests/bit_writer.h"

namespace m4v::test {

// A decoder made by createDecoder, destroyed with the fixture.
class HeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        d = createDecoder(nullptr, nullptr);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override { destroyDecoder(d); }

    // Starts the reader on `unit` (kept alive by the fixture) and clears
    // unitError, as the dispatcher does.
    void start(const std::vector<uint8_t>& unit) {
        current = unit;
        initBitReader(d->bits, current.data(), uint32_t(current.size()));
        d->unitError = 0;
    }
    uint32_t vol(const std::vector<uint8_t>& unit) {
        start(unit);
        return decodeVOLHead(*d);
    }
    uint32_t vop(const std::vector<uint8_t>& unit) {
        start(unit);
        return decodeVOPHead(*d);
    }
    uint32_t picture(const std::vector<uint8_t>& unit) {
        start(unit);
        return video_plane_with_short_header(*d);
    }
    // What the dispatcher does after an accepted layer or picture header.
    void buildStoreIfNeeded() {
        if (!d->frameStoreReady || d->sizeChanged) {
            ASSERT_EQ(reallocateFrameStore(*d), 0u);
        }
    }

    CVideoObjectDecoder* d = nullptr;
    std::vector<uint8_t> current;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string corpusDir() { return std::string(M4VDEC_SOURCE_DIR) + "/streams/"; }

// One unit of a stream: MPEG-4 units start after the start-code value and
// end with the next start-code prefix; H.263 units run from their picture
// start code to the end of the next one.
struct StreamUnit {
    uint32_t startCode;  // MPEG-4 start-code value; 0 for H.263 pictures
    std::vector<uint8_t> bytes;
};

inline std::vector<StreamUnit> cutMPEG4(const std::vector<uint8_t>& s) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) at.push_back(i);
    std::vector<StreamUnit> units;
    for (size_t k = 0; k < at.size(); ++k) {
        size_t begin = at[k] + 4, end = k + 1 < at.size() ? at[k + 1] + 3 : s.size();
        units.push_back({s[at[k] + 3], std::vector<uint8_t>(s.begin() + long(begin), s.begin() + long(end))});
    }
    return units;
}

inline bool isPictureStartCode(const std::vector<uint8_t>& s, size_t i) {
    return i + 2 < s.size() && s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80;
}

inline std::vector<StreamUnit> cutH263(const std::vector<uint8_t>& s) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (isPictureStartCode(s, i)) at.push_back(i);
    std::vector<StreamUnit> units;
    for (size_t k = 0; k < at.size(); ++k) {
        size_t end = k + 1 < at.size() ? at[k + 1] + 3 : s.size();
        units.push_back({0, std::vector<uint8_t>(s.begin() + long(at[k]), s.begin() + long(end))});
    }
    return units;
}

// A row of streams/expected.tsv with the encoder arguments of its manifest line.
struct CorpusStream {
    std::map<std::string, std::string> field;
    std::string args;
    const std::string& operator[](const std::string& k) const { return field.at(k); }
    bool hasFeature(const std::string& f) const {
        std::string list = "," + field.at("features") + ",";
        return list.find("," + f + ",") != std::string::npos;
    }
    bool hasArg(const std::string& a) const { return (" " + args + " ").find(" " + a + " ") != std::string::npos; }
};

inline std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) out.push_back(cell);
    return out;
}

inline std::vector<CorpusStream> readCorpus() {
    std::map<std::string, std::string> args;
    std::ifstream manifest(corpusDir() + "manifest.txt");
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream ss(line);
        std::string name, skip;
        ss >> name >> skip >> skip >> skip >> skip >> skip;
        std::string rest;
        std::getline(ss, rest);
        args[name] = rest;
    }
    std::vector<CorpusStream> rows;
    std::ifstream tsv(corpusDir() + "expected.tsv");
    std::vector<std::string> columns;
    for (std::string line; std::getline(tsv, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells = splitTabs(line);
        if (columns.empty()) {
            columns = cells;
            continue;
        }
        CorpusStream row;
        for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) row.field[columns[i]] = cells[i];
        row.args = args[row.field["name"]];
        rows.push_back(row);
    }
    return rows;
}

// The fields of a video_object_layer() written by writeVOL; the defaults
// make a plain 176x144 version-1 layer at 25 ticks per second.
struct VolSpec {
    uint32_t random_accessible_vol = 1;
    uint32_t type_indication = 1;
    bool identifier = false;
    uint32_t verid = 1, priority = 1;
    uint32_t aspect = 1, parWidth = 0, parHeight = 0;
    bool control = false;
    uint32_t chroma = 1, lowDelay = 1;
    bool vbv = false;
    uint32_t bitRate[2] = {100, 200}, bufferSize[2] = {300, 5}, occupancy[2] = {400, 500};
    uint32_t vbvMarkers[5] = {1, 1, 1, 1, 1};
    uint32_t shape = 0, shapeMarker = 1;
    uint32_t resolution = 25, resolutionMarker = 1;
    bool fixedRate = false;
    uint32_t fixedIncrement = 1;
    uint32_t sizeMarkers[3] = {1, 1, 1};
    uint32_t width = 176, height = 144;
    uint32_t interlaced = 0, obmcDisable = 1;
    uint32_t spriteEnable = 0, points = 0, accuracy = 0, brightness = 0;
    bool not8 = false;
    uint32_t quantPrecision = 5, bitsPerPixel = 8;
    uint32_t quantType = 0;
    std::vector<uint32_t> intraMatrix, nonIntraMatrix;  // empty: not loaded
    uint32_t quarterSample = 0;
    // complexity estimation: disabled unless `complexity`
    bool complexity = false;
    uint32_t method = 0;
    uint32_t shapeDisable = 1, shapeFlags[6] = {};
    uint32_t set1Disable = 1, set1Flags[4] = {};
    uint32_t marker1 = 1;
    uint32_t set2Disable = 1, set2Flags[4] = {};
    uint32_t motionDisable = 1, motionFlags[6] = {};
    uint32_t marker2 = 1;
    uint32_t resyncDisable = 1, dataPartitioned = 0, rvlc = 0;
    uint32_t newpred = 0, upstream = 0, segment = 0, reducedResolution = 0;
    uint32_t scalability = 0;
    // bytes cut from the end of the written header, which then has no
    // closing start-code prefix (0: the whole header and the prefix)
    uint32_t cutBytes = 0;

    uint32_t incrementBits() const {
        uint32_t b = bitLength(resolution ? resolution - 1 : 0);
        return b < 1 ? 1 : b;
    }
};

// A version-2 layer (is_object_layer_identifier with verid 2).
inline VolSpec version2Layer() {
    VolSpec v;
    v.identifier = true;
    v.verid = 2;
    return v;
}

// A test name from a description: every character but letters and digits
// becomes '_'.
inline std::string testName(const char* text) {
    std::string n;
    for (const char* c = text; *c; ++c) n += std::isalnum(uint8_t(*c)) ? *c : '_';
    return n;
}

inline std::vector<uint8_t> writeVOL(const VolSpec& v) {
    BitWriter w;
    w.put(v.random_accessible_vol, 1).put(v.type_indication, 8).put(v.identifier, 1);
    if (v.identifier) w.put(v.verid, 4).put(v.priority, 3);
    w.put(v.aspect, 4);
    if (v.aspect == 15) w.put(v.parWidth, 8).put(v.parHeight, 8);
    w.put(v.control, 1);
    if (v.control) {
        w.put(v.chroma, 2).put(v.lowDelay, 1).put(v.vbv, 1);
        if (v.vbv) {
            w.put(v.bitRate[0], 15).put(v.vbvMarkers[0], 1).put(v.bitRate[1], 15).put(v.vbvMarkers[1], 1);
            w.put(v.bufferSize[0], 15).put(v.vbvMarkers[2], 1).put(v.bufferSize[1], 3);
            w.put(v.occupancy[0], 11).put(v.vbvMarkers[3], 1).put(v.occupancy[1], 15).put(v.vbvMarkers[4], 1);
        }
    }
    w.put(v.shape, 2).put(v.shapeMarker, 1).put(v.resolution, 16).put(v.resolutionMarker, 1);
    w.put(v.fixedRate, 1);
    if (v.fixedRate) w.put(v.fixedIncrement, v.incrementBits());
    w.put(v.sizeMarkers[0], 1).put(v.width, 13).put(v.sizeMarkers[1], 1).put(v.height, 13).put(v.sizeMarkers[2], 1);
    w.put(v.interlaced, 1).put(v.obmcDisable, 1);
    const bool version2 = v.identifier && v.verid != 1;
    w.put(v.spriteEnable, version2 ? 2 : 1);
    if (v.spriteEnable == 2) w.put(v.points, 6).put(v.accuracy, 2).put(v.brightness, 1);
    w.put(v.not8, 1);
    if (v.not8) w.put(v.quantPrecision, 4).put(v.bitsPerPixel, 4);
    w.put(v.quantType, 1);
    if (v.quantType) {
        for (const std::vector<uint32_t>* m : {&v.intraMatrix, &v.nonIntraMatrix}) {
            w.put(!m->empty(), 1);
            for (uint32_t x : *m) w.put(x, 8);
        }
    }
    if (version2) w.put(v.quarterSample, 1);
    w.put(!v.complexity, 1);
    if (v.complexity) {
        w.put(v.method, 2).put(v.shapeDisable, 1);
        if (!v.shapeDisable)
            for (uint32_t f : v.shapeFlags) w.put(f, 1);
        w.put(v.set1Disable, 1);
        if (!v.set1Disable)
            for (uint32_t f : v.set1Flags) w.put(f, 1);
        w.put(v.marker1, 1).put(v.set2Disable, 1);
        if (!v.set2Disable)
            for (uint32_t f : v.set2Flags) w.put(f, 1);
        w.put(v.motionDisable, 1);
        if (!v.motionDisable)
            for (uint32_t f : v.motionFlags) w.put(f, 1);
        w.put(v.marker2, 1);
    }
    w.put(v.resyncDisable, 1).put(v.dataPartitioned, 1);
    if (v.dataPartitioned) w.put(v.rvlc, 1);
    if (version2) {
        w.put(v.newpred, 1);
        if (v.newpred) w.put(v.upstream, 2).put(v.segment, 1);
        w.put(v.reducedResolution, 1);
    }
    w.put(v.scalability, 1);
    // next_start_code(): a zero and ones up to the byte boundary
    w.bit(0);
    while (w.bitCount() % 8) w.bit(1);
    if (!v.cutBytes) return w.unit();
    std::vector<uint8_t> bytes = w.bytes();
    bytes.resize(bytes.size() - v.cutBytes);
    return bytes;
}

// The fields of a video_object_plane() written by writeVOP for the layer `l`.
struct VopSpec {
    uint32_t type = 0;  // 0 I, 1 P, 2 B, 3 S
    uint32_t moduloTimeBase = 0;
    uint32_t marker1 = 1, increment = 0, marker2 = 1;
    uint32_t coded = 1;
    uint32_t vopId = 5, predictionIndication = 1, vopIdForPrediction = 3;  // newpred layers
    uint32_t rounding = 1;
    uint32_t reducedResolution = 0;
    std::vector<std::pair<uint32_t, uint32_t>> complexity;  // (value, bits) in reading order
    uint32_t dcThreshold = 2;
    uint32_t topFieldFirst = 1, alternateScan = 1;
    std::vector<std::pair<int32_t, int32_t>> trajectory;  // (du, dv) per warping point
    uint32_t quant = 7, fcodeForward = 2, fcodeBackward = 3;
    uint32_t refSelect = 2;
};

// dmv_length code and the displacement bits of one trajectory value.
inline void writeWarpingValue(BitWriter& w, int32_t v) {
    uint32_t mag = uint32_t(v < 0 ? -v : v);
    uint32_t length = bitLength(mag);
    static const char* shortCodes[6] = {"00", "010", "011", "100", "101", "110"};
    if (length < 6) {
        for (const char* c = shortCodes[length]; *c; ++c) w.bit(*c == '1');
    } else {
        w.ones(length - 3);
    }
    if (length) w.put(v < 0 ? uint32_t(v + int32_t((1u << length) - 1)) : mag, length);
    w.bit(1);  // marker
}

inline std::vector<uint8_t> writeVOP(const VolSpec& l, const VopSpec& p) {
    BitWriter w;
    w.put(p.type, 2).ones(p.moduloTimeBase).put(p.marker1, 1).put(p.increment, l.incrementBits());
    w.put(p.marker2, 1).put(p.coded, 1);
    if (p.coded) {
        if (l.newpred) {
            uint32_t idBits = std::min(l.incrementBits() + 3, 15u);
            w.put(p.vopId, idBits).put(p.predictionIndication, 1);
            if (p.predictionIndication) w.put(p.vopIdForPrediction, idBits);
            w.bit(1);
        }
        if (p.type == 1 || p.type == 3) w.put(p.rounding, 1);
        if (l.reducedResolution && p.type <= 1) w.put(p.reducedResolution, 1);
        for (auto [value, bits] : p.complexity) w.put(value, bits);
        w.put(p.dcThreshold, 3);
        if (l.interlaced) w.put(p.topFieldFirst, 1).put(p.alternateScan, 1);
        for (auto [du, dv] : p.trajectory) {
            writeWarpingValue(w, du);
            writeWarpingValue(w, dv);
        }
        w.put(p.quant, l.not8 ? l.quantPrecision : 5);
        if (p.type != 0) w.put(p.fcodeForward, 3);
        if (p.type == 2) w.put(p.fcodeBackward, 3);
        if (l.scalability) w.put(p.refSelect, 2);
    }
    w.bit(0);
    while (w.bitCount() % 8) w.bit(1);
    return w.unit();
}

}  // namespace m4v::test
