// Helpers of the header tests: a decoder per test, starting the bit reader
// on a unit, cutting corpus streams into units and reading the corpus
// expectations.
#pragma once
#include <gtest/gtest.h>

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
        if (!d->frameStoreReady || d->sizeChanged) ASSERT_EQ(reallocateFrameStore(*d), 0u);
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

}  // namespace m4v::test
