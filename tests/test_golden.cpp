// Golden outputs: every committed stream decodes to exactly the pictures
// recorded in tests/golden/digests.tsv, in every kernel set the decoder can
// select: the processor's own, without SSE2 (MMX with the SSE extensions),
// MMX only, and no MMX at all, plus the double-precision IDCT option.
//
// Each picture is recorded as the FNV-1a 64 digest of its visible I420 bytes
// (Y, then U, then V, row by row: what `m4vdec -o out.yuv` writes), once as
// decoded with the integer IDCT and once with the double-precision IDCT.
// The double-precision transform serves every decoder that lacks SSE2 or has
// the IDCT option set, so the sets without SSE2 are held to that column.
//
// M4VDEC_GOLDEN_UPDATE=1 rewrites the table from the processor's own kernel
// set before the checks run (tests/golden/README.md says when that is right).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interface/stream.h"
#include "m4vdec.h"
#include "platform/cpu.h"

namespace m4v {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kSourceDir = M4VDEC_SOURCE_DIR;
const std::string kTablePath = kSourceDir + "/tests/golden/digests.tsv";

// Folders of the source tree whose .m4v and .263 files are golden streams.
const char* const kStreamFolders[] = {"streams", "tests/data"};

// Committed streams that are not golden, and why.
const struct {
    const char* path;
    const char* why;
} kNotGolden[] = {
    {"tests/data/headers/h263p_slices_1280x720.263", "a picture cut after its first slices: nothing to check its lost part against"},
    {"tests/data/headers/h263p_slices_688x560.263", "a picture cut after its first slices: nothing to check its lost part against"},
    {"tests/data/headers/h263p_slices_704x576.263", "a picture cut after its first slices: nothing to check its lost part against"},
};

// ------------------------------------------------------------ kernel sets

constexpr CPUFeatureWord kSSE2Bits = CPU_SSE2 | CPU_SSE3;
constexpr CPUFeatureWord kSSEBits = kSSE2Bits | CPU_SSE | CPU_MMXEXT | CPU_3DNOWEXT;
constexpr CPUFeatureWord kMMXBits = kSSEBits | CPU_MMX;

struct KernelSet {
    const char* name;
    CPUFeatureWord cleared;  // taken out of the processor's feature word
    uint32_t idctOption;     // the settings block's IDCT choice
};

const KernelSet kKernelSets[] = {
    {"Detected", 0, 0},
    {"DetectedDoubleIDCT", 0, 1},
    {"WithoutSSE2", kSSE2Bits, 0},
    {"MMXOnly", kSSEBits, 0},
    {"Plain", kMMXBits, 0},
};

CPUFeatureWord featuresOf(const KernelSet& k) { return detectCPUFeatures() & ~k.cleared; }

// The integer IDCT needs SSE2 and the IDCT option 0; otherwise the decoder
// runs the double-precision transform.
bool usesIntegerIDCT(CPUFeatureWord features, uint32_t idctOption) {
    return (features & CPU_SSE2) && idctOption == 0;
}

// ------------------------------------------------------------ decoding

struct Picture {
    uint32_t width = 0, height = 0;
    std::string type;  // I, P, B or PB; lower case when released without decoded data
    uint64_t digest = 0;
};

struct Decode {
    std::vector<Picture> pictures;
    std::string problem;
    Bytes kept;  // the I420 bytes of the picture asked for, if any
};

struct Fnv1a64 {
    uint64_t h = 0xCBF29CE484222325ull;
    void add(const uint8_t* p, size_t n) {
        for (const uint8_t* end = p + n; p != end; ++p) h = (h ^ *p) * 0x100000001B3ull;
    }
};

// Picture type 1 I, 2 P (or S), 3 B, 0 the P part of an improved PB-frame.
const char* typeName(uint32_t t) {
    static const char* const names[] = {"PB", "I", "P", "B"};
    return t < 4 ? names[t] : "?";
}

// Decodes a whole stream through the record in display order, as the sample
// host does (64 KiB feed calls, then the flush), and takes the direct view
// of every released picture. `keep` names a picture whose bytes to keep.
Decode decodeStream(const Bytes& data, CPUFeatureWord features, uint32_t idctOption, long keep = -1) {
    Decode out;
    StreamInterface* s = openStreamWithFeatures(nullptr, features);
    if (!s) {
        out.problem = "the stream could not be opened";
        return out;
    }
    auto cmd = [s](uint32_t code, uint32_t arg = 0, void* p = nullptr, uint32_t size = 0) {
        return s->control(s, arg, code, p, size);
    };
    cmd(M4V_CMD_SET_OPTIONS, M4V_FLAG_DISPLAY_ORDER);
    if (idctOption) {
        // Every other setting as a new stream has it; output order 0 is display order.
        DecoderSettings block{};
        block.brightness = 128;
        block.contrast = 128;
        block.idctChoice = static_cast<int32_t>(idctOption);
        cmd(M4V_CMD_SET_OPTIONS, 0, &block, sizeof block);
    }
    cmd(M4V_CMD_SET_OUTPUT_MODE);

    auto take = [&]() {
        const uint32_t state = cmd(M4V_CMD_READ_STATE);
        if (!(state & M4V_STATE_RELEASED)) return;
        PictureDesc view{};
        cmd(M4V_CMD_GET_PICTURE, 0, &view, sizeof view);
        PictureInfoExt* info = nullptr;
        cmd(M4V_CMD_GET_PICTURE_INFO_EXT, 0, &info);
        Picture p;
        p.width = view.width;
        p.height = view.height;
        p.type = info ? typeName(info->pictureType) : "?";
        if (!(state & M4V_STATE_DECODED))
            std::transform(p.type.begin(), p.type.end(), p.type.begin(), [](char c) { return char(c + 32); });
        const bool keepThis = long(out.pictures.size()) == keep;
        Fnv1a64 digest;
        for (int plane : {0, 2, 1}) {  // the direct view is YV12: plane 1 is V
            if (!view.plane[plane]) {
                if (out.problem.empty()) out.problem = "a released picture without planes";
                break;
            }
            const uint32_t w = plane ? (view.width + 1) / 2 : view.width;
            const uint32_t h = plane ? (view.height + 1) / 2 : view.height;
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = view.plane[plane] + int64_t(y) * view.stride[plane];
                digest.add(row, w);
                if (keepThis) out.kept.insert(out.kept.end(), row, row + w);
            }
        }
        p.digest = digest.h;
        out.pictures.push_back(p);
    };

    size_t at = 0;
    for (int idle = 0; at < data.size() && idle < 3;) {
        const uint32_t n = uint32_t(std::min<size_t>(65536, data.size() - at));
        const uint32_t used = s->feedData(s, data.data() + at, n);
        at += used;
        take();
        idle = (used == 0 && !(cmd(M4V_CMD_READ_STATE) & M4V_STATE_REPORT)) ? idle + 1 : 0;
    }
    if (at < data.size()) out.problem = "the decoder stopped consuming at byte " + std::to_string(at);
    for (int calls = 0; s->feedData(s, nullptr, 0) != 0; ++calls) {
        take();
        if (calls > 256) {
            out.problem = "the flush does not end";
            break;
        }
    }
    s->close(s);
    return out;
}

// ------------------------------------------------------------ corpus and table

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every golden stream, relative to the source tree, sorted.
std::vector<std::string> goldenStreams() {
    std::vector<std::string> paths;
    for (const char* folder : kStreamFolders) {
        const fs::path root = fs::path(kSourceDir) / folder;
        if (!fs::is_directory(root)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string ext = e.path().extension().string();
            // A link names a stream that is listed under its own name.
            if (e.is_symlink() || !e.is_regular_file() || (ext != ".m4v" && ext != ".263")) continue;
            const std::string rel = e.path().lexically_relative(kSourceDir).generic_string();
            const bool excluded = std::any_of(std::begin(kNotGolden), std::end(kNotGolden),
                                              [&](const auto& n) { return rel == n.path; });
            if (!excluded) paths.push_back(rel);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

struct GoldenPicture {
    uint32_t width = 0, height = 0;
    std::string type;
    uint64_t digest[2] = {};  // [0] integer IDCT, [1] double-precision IDCT
};

struct GoldenTable {
    std::map<std::string, std::vector<GoldenPicture>> streams;
    std::string problem;  // why the table cannot be used
    std::string note;     // what the update did
};

GoldenTable readTable(const std::string& path) {
    GoldenTable t;
    std::ifstream in(path);
    if (!in) {
        t.problem = "no table at " + path + " (tests/golden/README.md: how to record it)";
        return t;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string stream, size, type, integer, dbl;
        size_t index = 0;
        GoldenPicture p;
        char x = 0;
        if (!(f >> stream >> index >> size >> type >> integer >> dbl) ||
            !(std::istringstream(size) >> p.width >> x >> p.height) || x != 'x') {
            t.problem = path + ":" + std::to_string(number) + ": not a table line";
            return t;
        }
        p.type = type;
        p.digest[0] = std::stoull(integer, nullptr, 16);
        p.digest[1] = std::stoull(dbl, nullptr, 16);
        std::vector<GoldenPicture>& v = t.streams[stream];
        if (index != v.size()) {
            t.problem = path + ":" + std::to_string(number) + ": pictures out of order";
            return t;
        }
        v.push_back(p);
    }
    return t;
}

// Runs fn(i) for i in [0, n) on a few threads (each decode is independent).
template <class Fn>
void forEachInParallel(size_t n, Fn fn) {
    std::atomic<size_t> next{0};
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k)
        pool.emplace_back([&]() {
            for (size_t i; (i = next++) < n;) fn(i);
        });
    for (std::thread& t : pool) t.join();
}

// Decodes every stream of `streams` with one kernel set, in parallel.
std::vector<Decode> decodeAll(const std::vector<std::string>& streams, CPUFeatureWord features, uint32_t idctOption) {
    std::vector<Decode> out(streams.size());
    forEachInParallel(streams.size(), [&](size_t i) {
        out[i] = decodeStream(readFile(kSourceDir + "/" + streams[i]), features, idctOption);
    });
    return out;
}

std::string hex16(uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// Records the table from the processor's own kernel set, integer and
// double-precision IDCT.
GoldenTable recordTable() {
    GoldenTable t;
    const CPUFeatureWord features = detectCPUFeatures();
    if (!usesIntegerIDCT(features, 0)) {
        t.problem = "recording needs a processor with SSE2 (the integer IDCT)";
        return t;
    }
    const std::vector<std::string> streams = goldenStreams();
    const std::vector<Decode> integer = decodeAll(streams, features, 0), dbl = decodeAll(streams, features, 1);
    std::ostringstream o;
    o << "# Golden outputs of the committed streams (tests/golden/README.md), written by\n"
         "# M4VDEC_GOLDEN_UPDATE=1 m4vdec_tests --gtest_filter='*Golden*'.\n"
         "# stream\tpicture (display order)\tsize\ttype\tFNV-1a 64 of the I420 picture: integer IDCT\tdouble-precision IDCT\n";
    for (size_t i = 0; i < streams.size(); ++i) {
        const Decode &a = integer[i], &b = dbl[i];
        if (!a.problem.empty() || !b.problem.empty()) {
            t.problem = streams[i] + ": " + (a.problem.empty() ? b.problem : a.problem);
            return t;
        }
        if (a.pictures.empty() || a.pictures.size() != b.pictures.size()) {
            t.problem = streams[i] + ": " + std::to_string(a.pictures.size()) + " pictures with the integer IDCT, " +
                        std::to_string(b.pictures.size()) + " with the double-precision IDCT";
            return t;
        }
        for (size_t k = 0; k < a.pictures.size(); ++k) {
            const Picture &p = a.pictures[k], &q = b.pictures[k];
            if (p.width != q.width || p.height != q.height || p.type != q.type) {
                t.problem = streams[i] + " picture " + std::to_string(k) + ": the IDCT options disagree on its size or type";
                return t;
            }
            o << streams[i] << '\t' << k << '\t' << p.width << 'x' << p.height << '\t' << p.type << '\t'
              << hex16(p.digest) << '\t' << hex16(q.digest) << '\n';
        }
    }
    const std::string temp = kTablePath + ".tmp";
    {
        std::ofstream f(temp, std::ios::trunc);
        f << o.str();
        if (!f.flush()) {
            t.problem = "cannot write " + temp;
            return t;
        }
    }
    std::error_code ec;
    fs::rename(temp, kTablePath, ec);
    if (ec) {
        t.problem = "cannot replace " + kTablePath + ": " + ec.message();
        return t;
    }
    t = readTable(kTablePath);
    t.note = "rewrote " + kTablePath + " (" + std::to_string(streams.size()) + " streams)";
    return t;
}

const GoldenTable& golden() {
    static const GoldenTable table = [] {
        const char* update = std::getenv("M4VDEC_GOLDEN_UPDATE");
        GoldenTable t = (update && std::string(update) == "1") ? recordTable() : readTable(kTablePath);
        if (!t.note.empty()) std::printf("[ golden   ] %s\n", t.note.c_str());
        return t;
    }();
    return table;
}

// ------------------------------------------------------------ checks

// Where two I420 pictures of one size first differ.
std::string firstDifference(const Bytes& a, const Bytes& b, uint32_t width, uint32_t height) {
    if (a.size() != b.size()) return "sizes differ";
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t planeStart[3] = {0, size_t(width) * height, size_t(width) * height + size_t(cw) * ch};
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        const int plane = i >= planeStart[2] ? 2 : i >= planeStart[1] ? 1 : 0;
        const uint32_t w = plane ? cw : width, block = plane ? 8 : 16;
        const size_t at = i - planeStart[plane];
        const uint32_t x = uint32_t(at % w), y = uint32_t(at / w);
        std::ostringstream o;
        o << "first at " << "YUV"[plane] << " (" << x << ", " << y << "), macroblock (" << x / block << ", "
          << y / block << "): " << int(a[i]) << " against " << int(b[i]);
        size_t count = 0;
        for (size_t k = i; k < a.size(); ++k) count += a[k] != b[k];
        o << "; " << count << " samples differ";
        return o.str();
    }
    return "no sample differs";
}

// For a picture that a kernel set decodes differently: where it differs
// from the same picture in the reference set of its IDCT column.
std::string locateDifference(const std::string& stream, size_t index, CPUFeatureWord features, uint32_t idctOption,
                             const GoldenPicture& want, int column) {
    const CPUFeatureWord detected = detectCPUFeatures();
    const uint32_t refOption = column == 0 ? 0 : 1;
    if (features == detected && idctOption == refOption) return "";  // this is the reference set
    const Bytes data = readFile(kSourceDir + "/" + stream);
    const Decode ours = decodeStream(data, features, idctOption, long(index));
    const Decode ref = decodeStream(data, detected, refOption, long(index));
    if (ref.pictures.size() <= index || ref.pictures[index].digest != want.digest[column])
        return "; the processor's own kernel set does not give the golden picture either";
    return std::string("; against the processor's own kernel set") + (refOption ? " with the double-precision IDCT" : "") +
           ": " + firstDifference(ours.kept, ref.kept, want.width, want.height);
}

TEST(GoldenOutputs, EveryCommittedStreamHasDigests) {
    const GoldenTable& t = golden();
    ASSERT_TRUE(t.problem.empty()) << t.problem;
    const std::vector<std::string> streams = goldenStreams();
    ASSERT_GT(streams.size(), 100u) << "the corpus was not found under " << kSourceDir;
    std::string missing, stale;
    for (const std::string& s : streams)
        if (!t.streams.count(s)) missing += " " + s;
    const std::set<std::string> present(streams.begin(), streams.end());
    for (const auto& [s, pictures] : t.streams)
        if (!present.count(s)) stale += " " + s;
    EXPECT_TRUE(missing.empty()) << "streams without golden digests (compare with ffmpeg, then record them: "
                                    "tests/golden/README.md):"
                                 << missing;
    EXPECT_TRUE(stale.empty()) << "golden digests of streams that are gone:" << stale;
}

class GoldenKernels : public ::testing::TestWithParam<KernelSet> {};

void PrintTo(const KernelSet& k, std::ostream* o) { *o << k.name; }

TEST_P(GoldenKernels, DecodeToTheGoldenPictures) {
    const GoldenTable& t = golden();
    ASSERT_TRUE(t.problem.empty()) << t.problem;
    const KernelSet& k = GetParam();
    const CPUFeatureWord features = featuresOf(k);
    const int column = usesIntegerIDCT(features, k.idctOption) ? 0 : 1;
    SCOPED_TRACE(std::string("kernel set ") + k.name + ", feature word 0x" + hex16(features).substr(8) +
                 (column ? ", double-precision IDCT" : ", integer IDCT"));

    std::vector<std::string> streams;
    for (const auto& [s, pictures] : t.streams) streams.push_back(s);
    const std::vector<Decode> got = decodeAll(streams, features, k.idctOption);

    for (size_t i = 0; i < streams.size(); ++i) {
        const std::vector<GoldenPicture>& want = t.streams.at(streams[i]);
        const Decode& d = got[i];
        EXPECT_TRUE(d.problem.empty()) << streams[i] << ": " << d.problem;
        EXPECT_EQ(d.pictures.size(), want.size()) << streams[i] << ": picture count";
        std::vector<size_t> differ;
        for (size_t n = 0; n < std::min(d.pictures.size(), want.size()); ++n) {
            const Picture& p = d.pictures[n];
            const GoldenPicture& w = want[n];
            if (p.width != w.width || p.height != w.height || p.type != w.type) {
                ADD_FAILURE() << streams[i] << " picture " << n << ": " << p.width << 'x' << p.height << ' ' << p.type
                              << ", golden " << w.width << 'x' << w.height << ' ' << w.type;
                break;
            }
            if (p.digest != w.digest[column]) differ.push_back(n);
        }
        if (!differ.empty())
            ADD_FAILURE() << streams[i] << ": " << differ.size() << " of " << want.size()
                          << " pictures differ from the golden ones, first picture " << differ[0] << " ("
                          << want[differ[0]].type << ")"
                          << locateDifference(streams[i], differ[0], features, k.idctOption, want[differ[0]], column);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, GoldenKernels, ::testing::ValuesIn(kKernelSets),
                         [](const ::testing::TestParamInfo<KernelSet>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace m4v
