// m4vdec: the sample host. Decodes an MPEG-4 Part 2 or H.263 elementary
// stream through the library's public interface only.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "m4vdec.h"

namespace {

// The FourCCs the library converts into, with the layout of the bytes this
// program writes for each: plane after plane, every row without padding.
struct ConvertFormat {
    const char* code;
    int planes;
    uint32_t (*rowBytes)(uint32_t w, int plane);
    uint32_t (*rows)(uint32_t h, int plane);
};

uint32_t allRows(uint32_t h, int) { return h; }
uint32_t halfChromaRows(uint32_t h, int plane) { return plane ? (h + 1) / 2 : h; }
uint32_t twoBytesPerPixel(uint32_t w, int) { return 2 * w; }
uint32_t threeBytesPerPixel(uint32_t w, int) { return 3 * w; }
uint32_t fourBytesPerPixel(uint32_t w, int) { return 4 * w; }
uint32_t planarBytes(uint32_t w, int plane) { return plane ? (w + 1) / 2 : w; }
uint32_t wordPlaneBytes(uint32_t w, int plane) { return plane ? 4 * ((w + 1) / 2) : 2 * w; }  // 16-bit Y; U,V pairs
uint32_t v210Bytes(uint32_t w, int) { return 16 * ((w + 5) / 6); }

const ConvertFormat kConvertFormats[] = {
    {"YUY2", 1, twoBytesPerPixel, allRows},  {"YUYV", 1, twoBytesPerPixel, allRows},
    {"YuYv", 1, twoBytesPerPixel, allRows},  {"UYVY", 1, twoBytesPerPixel, allRows},
    {"UyVy", 1, twoBytesPerPixel, allRows},  {"AYUV", 1, fourBytesPerPixel, allRows},
    {"VUYA", 1, fourBytesPerPixel, allRows}, {"I420", 3, planarBytes, halfChromaRows},
    {"YV12", 3, planarBytes, halfChromaRows}, {"I422", 3, planarBytes, allRows},
    {"YV16", 3, planarBytes, allRows},       {"P010", 2, wordPlaneBytes, halfChromaRows},
    {"P016", 2, wordPlaneBytes, halfChromaRows}, {"P210", 2, wordPlaneBytes, allRows},
    {"P216", 2, wordPlaneBytes, allRows},    {"Y210", 1, fourBytesPerPixel, allRows},
    {"Y216", 1, fourBytesPerPixel, allRows}, {"v210", 1, v210Bytes, allRows},
    {"ARGB", 1, fourBytesPerPixel, allRows}, {"argb", 1, fourBytesPerPixel, allRows},
    {"BGRA", 1, fourBytesPerPixel, allRows}, {"BGR4", 1, fourBytesPerPixel, allRows},
    {"R32C", 1, fourBytesPerPixel, allRows}, {"BGR3", 1, threeBytesPerPixel, allRows},
    {"R24C", 1, threeBytesPerPixel, allRows}, {"R565", 1, twoBytesPerPixel, allRows},
    {"R555", 1, twoBytesPerPixel, allRows},
};

// Formats a YUV4MPEG2 file can hold (planar 8-bit only), and whether their
// chroma is 4:2:2 and their planes are Y, V, U (written Y, U, V).
bool y4mCarries(const ConvertFormat* f) {
    for (const char* c : {"I420", "YV12", "I422", "YV16"})
        if (std::strcmp(f->code, c) == 0) return true;
    return false;
}
bool chroma422(const ConvertFormat* f) { return std::strcmp(f->code, "I422") == 0 || std::strcmp(f->code, "YV16") == 0; }
bool planesYVU(const ConvertFormat* f) { return std::strncmp(f->code, "YV", 2) == 0; }

const ConvertFormat* findFormat(const std::string& code) {
    for (const ConvertFormat& f : kConvertFormats)
        if (code == f.code) return &f;
    return nullptr;
}

uint32_t fourccOf(const char* code) {
    return M4V_FOURCC(code[0], code[1], code[2], code[3]);
}

struct Options {
    std::string input, output;
    const ConvertFormat* format = nullptr;  // null: the decoder's own 4:2:0 planes
    bool info = false;
    bool bench = false;         // print the decode's CPU times and the peak memory
    bool displayOrder = true;
    uint32_t chunk = 65536;
    long frames = -1;
    uint32_t deinterlace = 0;   // settings-block mode: 1 blend, 2 interpolate, 4 interpolate interlaced layers
};

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: m4vdec [options] INPUT\n"
                 "  INPUT                   an MPEG-4 Part 2 or H.263 elementary stream, - for standard input\n"
                 "  -o FILE                 write the pictures (.y4m: YUV4MPEG2, otherwise raw I420;\n"
                 "                          - for standard output, raw I420)\n"
                 "  --fourcc CODE           convert each picture into CODE (--fourcc list: the codes\n"
                 "                          the library converts); -o then gets each picture's rows\n"
                 "                          without padding, plane after plane (.y4m: I420, YV12,\n"
                 "                          I422 and YV16 only, planes Y, U, V)\n"
                 "  --info                  print the sequence information and one line per picture\n"
                 "  --order display|decode  release order (default display)\n"
                 "  --chunk N               feed N bytes per call (default 65536)\n"
                 "  --frames N              stop after N pictures\n"
                 "  --deinterlace blend|interp|auto\n"
                 "                          deinterlace converted pictures: blend the lines, rebuild the\n"
                 "                          bottom field from the top one, or rebuild it only for\n"
                 "                          interlaced streams\n"
                 "  --bench                 print the CPU and wall time from the first feed to the\n"
                 "                          flush (the file is read before), the peak memory and, with\n"
                 "                          --fourcc, the median wall time of a picture's conversion\n"
                 "  --version               print the versions of this program and of the library\n");
}

void version() {
    char lib[12] = {};
    M4vQueryFn query = mpeg4in_Video_GetAPIExt(1);
    if (!query || query(M4V_QUERY_VERSION, lib) != 0) std::strcpy(lib, "unknown");
    std::printf("m4vdec %s, library %s\n", M4VDEC_VERSION, lib);
}

// A whole decimal number from lo to hi: digits only, nothing after them.
bool parseCount(const char* s, long lo, long hi, long& out) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Returns -1 to go on, else the exit status.
int parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "m4vdec: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "-o") {
            const char* v = value("-o");
            if (!v) return 2;
            o.output = v;
        } else if (a == "--fourcc") {
            const char* v = value("--fourcc");
            if (!v) return 2;
            if (std::strcmp(v, "list") == 0) {
                for (const ConvertFormat& f : kConvertFormats) std::printf("%s\n", f.code);
                return 0;
            }
            o.format = findFormat(v);
            if (!o.format) {
                std::fprintf(stderr, "m4vdec: --fourcc: the library does not convert into '%s' (see --fourcc list)\n", v);
                return 2;
            }
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "--order") {
            const char* v = value("--order");
            if (!v) return 2;
            if (std::strcmp(v, "display") == 0)
                o.displayOrder = true;
            else if (std::strcmp(v, "decode") == 0)
                o.displayOrder = false;
            else {
                std::fprintf(stderr, "m4vdec: --order takes display or decode, not '%s'\n", v);
                return 2;
            }
        } else if (a == "--chunk") {
            const char* v = value("--chunk");
            if (!v) return 2;
            long n = 0;
            if (!parseCount(v, 1, 0x40000000L, n)) {
                std::fprintf(stderr, "m4vdec: --chunk takes a byte count from 1 to 1073741824, not '%s'\n", v);
                return 2;
            }
            o.chunk = static_cast<uint32_t>(n);
        } else if (a == "--frames") {
            const char* v = value("--frames");
            if (!v) return 2;
            if (!parseCount(v, 0, 0x7FFFFFFFL, o.frames)) {
                std::fprintf(stderr, "m4vdec: --frames takes a picture count of 1 or more, not '%s'\n", v);
                return 2;
            }
            if (o.frames == 0) {
                std::fprintf(stderr, "m4vdec: --frames 0 would decode nothing\n");
                return 2;
            }
        } else if (a == "--deinterlace") {
            const char* v = value("--deinterlace");
            if (!v) return 2;
            if (std::strcmp(v, "blend") == 0)
                o.deinterlace = 1;
            else if (std::strcmp(v, "interp") == 0)
                o.deinterlace = 2;
            else if (std::strcmp(v, "auto") == 0)
                o.deinterlace = 4;
            else {
                std::fprintf(stderr, "m4vdec: --deinterlace takes blend, interp or auto, not '%s'\n", v);
                return 2;
            }
        } else if (a == "--bench") {
            o.bench = true;
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            version();
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "m4vdec: unknown option %s\n", a.c_str());
            return 2;
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            std::fprintf(stderr, "m4vdec: more than one input\n");
            return 2;
        }
    }
    if (o.input.empty()) {
        usage(stderr);
        return 2;
    }
    const bool y4m = o.output.size() >= 4 && o.output.compare(o.output.size() - 4, 4, ".y4m") == 0;
    if (y4m && o.format && !y4mCarries(o.format)) {
        std::fprintf(stderr, "m4vdec: a .y4m file cannot hold %s pictures: write them raw\n", o.format->code);
        return 2;
    }
    return -1;
}

// Prints "m4vdec: NAME: what" and returns the exit status 1; "-" is named
// as the standard stream it stands for.
int fail(const std::string& name, const char* stream, const char* what) {
    std::fprintf(stderr, "m4vdec: %s: %s\n", name == "-" ? stream : name.c_str(), what);
    return 1;
}
int failInput(const std::string& name, const char* what) { return fail(name, "standard input", what); }

// Reads the whole input (a file, or standard input for "-").
int readInput(const std::string& name, std::vector<uint8_t>& data) {
    FILE* in = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (!in) return failInput(name, std::strerror(errno));
    // Room for the whole file at once where its size is known: growing the
    // buffer chunk by chunk copies it several times over into new,
    // never-touched pages.
    struct stat st{};
    if (fstat(fileno(in), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (in != stdin) std::fclose(in);
            return failInput(name, std::strerror(EISDIR));
        }
        if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(size_t(st.st_size));
    }
    static uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
    const int err = std::ferror(in) ? errno : 0;
    if (in != stdin) std::fclose(in);
    return err ? failInput(name, std::strerror(err)) : 0;
}

// The output file, opened when the first picture arrives, so that a decode
// that gives no picture leaves no file behind.
struct Output {
    std::string name;
    FILE* f = nullptr;
    bool created = false;  // a regular file of ours, removed after a failure
    int error = 0;         // errno of the first failure

    bool toStdout() const { return name == "-"; }

    bool open() {
        if (f || error) return !error;
        if (toStdout()) {
            f = stdout;
            return true;
        }
        f = std::fopen(name.c_str(), "wb");
        if (!f) {
            error = errno;
            return false;
        }
        struct stat st{};
        created = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
        return true;
    }
    void write(const void* p, size_t n) {
        if (!error && std::fwrite(p, 1, n, f) != n) error = errno ? errno : EIO;
    }
    // Flushes and closes; false (with `error` set) when anything failed.
    bool close() {
        if (!f) return !error;
        if (std::fflush(f) != 0 && !error) error = errno;
        if (f != stdout && std::fclose(f) != 0 && !error) error = errno;
        f = nullptr;
        return !error;
    }
    void discard() {
        close();
        if (created) std::remove(name.c_str());
        created = false;
    }
};

const char* typeName(uint32_t t) {
    switch (t) {
        case 1: return "I";
        case 2: return "P";
        case 3: return "B";
        default: return "PB";
    }
}

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The pixel aspect ratio of the picture format. An MPEG-4 layer reports its
// ratio in full; an H.263 picture only its extended one, else its pixel
// aspect code, or none (0) for the standard formats, whose pixels are 12:11.
void pixelAspect(const PictureFormatInfo& f, uint32_t& w, uint32_t& h) {
    w = f.parWidth;
    h = f.parHeight;
    if (w && h) return;
    static const uint32_t codes[6][2] = {{12, 11}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
    if (f.aspectCode < 6) {
        w = codes[f.aspectCode][0];
        h = codes[f.aspectCode][1];
    } else {
        w = h = 0;  // unknown
    }
}

// Whether the stream's first start code is an H.263 picture start code (or
// an MPEG-4 short header, its twin) rather than an MPEG-4 start code.
bool h263Syntax(const std::vector<uint8_t>& data) {
    for (size_t i = 0; i + 2 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0) continue;
        if (data[i + 2] == 1) return false;
        if ((data[i + 2] & 0xFC) == 0x80) return true;
    }
    return false;
}

// The peak resident set of this program in KiB. The kernel's rusage
// record keeps the peak of the process image this one replaced (the
// launching shell's or script's), so the program's own high-water mark is
// taken where the system gives it.
long peakResidentKiB(const rusage& r) {
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[128];
        long kib = -1;
        while (kib < 0 && std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
        std::fclose(f);
        if (kib > 0) return kib;
    }
    return r.ru_maxrss;
}

struct Host {
    Options opt;
    StreamInterface* s = nullptr;
    Output out;
    FILE* info = stdout;  // standard error when the pictures go to standard output
    bool y4m = false;
    bool h263 = false;
    bool headerWritten = false;
    bool infoPrinted = false;
    long pictures = 0, decoded = 0;
    uint32_t timeResolution = 0, fixedIncrement = 0;
    uint64_t durationSum = 0;
    bool sawSequence = false;
    bool convertFailed = false;

    // Conversion: 64-byte aligned planes with strides rounded up to 64, for
    // pictures of bufferWidth x bufferHeight. The descriptor stays attached
    // to the stream once passed, so it lives as long as the stream.
    PictureDesc target{};
    std::vector<uint8_t> storage;
    uint32_t bufferWidth = 0, bufferHeight = 0;
    // --bench: the wall time of each delivery that converts a picture.
    std::vector<double> convertSeconds;

    uint32_t cmd(uint32_t code, uint32_t arg = 0, void* data = nullptr, uint32_t size = 0) {
        return s->control(s, arg, code, data, size);
    }

    void printSequence() {
        if (infoPrinted || !opt.info) return;
        PictureFormatInfo* f = nullptr;
        if (cmd(M4V_CMD_GET_PICTURE_FORMAT, 0, &f) != 0 || !f) return;
        infoPrinted = true;
        uint32_t pw, ph;
        pixelAspect(*f, pw, ph);
        std::fprintf(info, "width: %u\nheight: %u\n", f->width, f->height);
        std::fprintf(info, "aspect: %u:%u\n", pw, ph);
        timeResolution = f->timeResolution;
        fixedIncrement = f->timeIncrement;
    }

    void writeY4MHeader(uint32_t w, uint32_t h, bool chroma422 = false) {
        PictureFormatInfo* f = nullptr;
        PictureInfoExt* x = nullptr;
        cmd(M4V_CMD_GET_PICTURE_FORMAT, 0, &f);
        cmd(M4V_CMD_GET_PICTURE_INFO_EXT, 0, &x);
        // The frame rate: the time resolution over the fixed increment, or,
        // for a layer without a fixed rate, over the first picture's duration.
        uint64_t num = f ? f->timeResolution : 0, den = f ? f->timeIncrement : 0;
        if (!den && x) den = x->duration;
        if (!num || !den) num = den = 1;
        const uint64_t g = gcd(num, den);
        uint32_t pw = 0, ph = 0;
        if (f) pixelAspect(*f, pw, ph);
        // The records tell whether the layer is interlaced, not which field
        // comes first: an interlaced layer's order is left unknown.
        const char* interlace = !x || x->progressive ? "p" : "?";
        // Chroma siting: MPEG-4 places 4:2:0 chroma as MPEG-2 does, beside
        // the even luma columns and halfway between two luma rows (420mpeg2);
        // H.263 places it in the middle of each 2x2 block of luma samples, as
        // H.261 and JPEG do (420jpeg).
        const char* siting = chroma422 ? "422" : h263 ? "420jpeg" : "420mpeg2";
        char header[160];
        const int n = std::snprintf(header, sizeof header, "YUV4MPEG2 W%u H%u F%llu:%llu I%s A%u:%u C%s\n", w, h,
                                    (unsigned long long)(num / g), (unsigned long long)(den / g), interlace, pw, ph,
                                    siting);
        out.write(header, size_t(n));
    }

    // Sizes the conversion buffers for the picture format, keeping them (and
    // the last picture converted into them) while the size stays.
    bool prepareTarget() {
        PictureFormatInfo* f = nullptr;
        if (cmd(M4V_CMD_GET_PICTURE_FORMAT, 0, &f) != 0 || !f || !f->width || !f->height) return false;
        if (f->width == bufferWidth && f->height == bufferHeight) return true;
        const ConvertFormat& fmt = *opt.format;
        size_t offsets[3] = {}, total = 63;
        int32_t strides[3] = {};
        for (int p = 0; p < fmt.planes; ++p) {
            strides[p] = int32_t((fmt.rowBytes(f->width, p) + 63) & ~63u);
            offsets[p] = total - 63;
            total += size_t(strides[p]) * fmt.rows(f->height, p);
        }
        storage.assign(total, 0);  // zeros until a picture is converted
        uint8_t* base = storage.data() + ((64 - (reinterpret_cast<uintptr_t>(storage.data()) & 63)) & 63);
        target = PictureDesc{};
        target.width = f->width;
        target.height = f->height;
        target.fourcc = fourccOf(fmt.code);
        for (int p = 0; p < fmt.planes; ++p) target.plane[p] = base + offsets[p], target.stride[p] = strides[p];
        bufferWidth = f->width;
        bufferHeight = f->height;
        return true;
    }

    // Converts the released picture (a skipped one leaves the buffers as
    // they are, so its picture repeats the last one) and writes its rows.
    void writeConverted(bool decoded) {
        if (!prepareTarget()) return;
        const auto t0 = std::chrono::steady_clock::now();
        if (cmd(M4V_CMD_GET_PICTURE, 0, &target, sizeof target) != 0) {
            convertFailed = true;
            return;
        }
        if (opt.bench && decoded)
            convertSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (out.name.empty() || !out.open()) return;
        const ConvertFormat& fmt = *opt.format;
        if (y4m && !headerWritten) {
            writeY4MHeader(bufferWidth, bufferHeight, chroma422(&fmt));
            headerWritten = true;
        }
        if (y4m) out.write("FRAME\n", 6);
        // A YUV4MPEG2 frame holds Y, U, V; raw output the planes as converted.
        const bool swap = y4m && planesYVU(&fmt);
        for (int k = 0; k < fmt.planes; ++k) {
            const int p = swap && k ? 3 - k : k;
            const uint32_t rowBytes = fmt.rowBytes(bufferWidth, p), rows = fmt.rows(bufferHeight, p);
            for (uint32_t y = 0; y < rows; ++y) out.write(target.plane[p] + ptrdiff_t(y) * target.stride[p], rowBytes);
        }
    }

    void writePicture(bool decoded) {
        if (opt.format) {
            writeConverted(decoded);
            return;
        }
        PictureDesc view{};
        if (cmd(M4V_CMD_GET_PICTURE, 0, &view) != 0 || !view.plane[0]) return;
        if (!out.open()) return;
        const uint32_t w = view.width, h = view.height;
        if (y4m && !headerWritten) {
            writeY4MHeader(w, h);
            headerWritten = true;
        }
        if (y4m) out.write("FRAME\n", 6);
        // Y, then U (plane 2 of a YV12 view), then V (plane 1).
        const int order[3] = {0, 2, 1};
        for (int k = 0; k < 3; ++k) {
            const int p = order[k];
            const uint32_t pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
            for (uint32_t y = 0; y < ph; ++y) out.write(view.plane[p] + (ptrdiff_t)y * view.stride[p], pw);
        }
    }

    // Handles what the state word reports after a feed call.
    void report() {
        const uint32_t st = cmd(M4V_CMD_READ_STATE);
        if (!(st & M4V_STATE_RELEASED)) return;
        ++pictures;
        if (st & M4V_STATE_DECODED) ++decoded;
        sawSequence = true;
        printSequence();
        if (opt.info) {
            PictureInfoExt* x = nullptr;
            cmd(M4V_CMD_GET_PICTURE_INFO_EXT, 0, &x);
            std::fprintf(info, "picture %ld: type %s%s duration %u\n", pictures - 1, x ? typeName(x->pictureType) : "?",
                         (st & M4V_STATE_DECODED) ? "" : " skipped", x ? x->duration : 0);
            if (x) durationSum += x->duration;
        }
        if (!out.name.empty() || opt.format) writePicture(st & M4V_STATE_DECODED);
    }

    bool done() const { return out.error || convertFailed || (opt.frames >= 0 && pictures >= opt.frames); }

    void printSummary() {
        if (!opt.info || !sawSequence) return;
        // The frame rate: the time resolution over the fixed increment, or
        // over the mean picture duration when the layer has no fixed rate.
        uint64_t num = timeResolution, den = fixedIncrement;
        if (!den) {
            num *= static_cast<uint64_t>(pictures);
            den = durationSum;
        }
        if (num && den) {
            const uint64_t g = gcd(num, den);
            std::fprintf(info, "frame rate: %llu/%llu\n", (unsigned long long)(num / g), (unsigned long long)(den / g));
        }
        std::fprintf(info, "pictures: %ld\n", pictures);
    }
};

}  // namespace

int main(int argc, char** argv) {
    Host h;
    if (const int status = parseArgs(argc, argv, h.opt); status >= 0) return status;
    std::vector<uint8_t> data;
    if (readInput(h.opt.input, data) != 0) return 1;
    h.h263 = h263Syntax(data);
    h.out.name = h.opt.output;
    if (h.out.toStdout()) h.info = stderr;
    const std::string& o = h.opt.output;
    h.y4m = o.size() >= 4 && o.compare(o.size() - 4, 4, ".y4m") == 0;
    h.s = open_mpeg4in_Video_stream();
    if (!h.s) {
        std::fprintf(stderr, "m4vdec: cannot open a decoder stream\n");
        return 1;
    }
    rusage r0{};
    getrusage(RUSAGE_SELF, &r0);
    const auto t0 = std::chrono::steady_clock::now();
    if (h.opt.deinterlace) {
        // A settings block carries the deinterlace mode; its other words as
        // the options give them (neutral brightness and contrast, the order).
        DecoderSettings block{};
        block.deinterlaceMode = int32_t(h.opt.deinterlace);
        block.outputOrder = h.opt.displayOrder ? 0 : 1;
        block.brightness = 128;
        block.contrast = 128;
        h.cmd(M4V_CMD_SET_OPTIONS, 0, &block, M4V_SETTINGS_SIZE);
    } else {
        h.cmd(M4V_CMD_SET_OPTIONS, h.opt.displayOrder ? M4V_FLAG_DISPLAY_ORDER : 0);
    }
    h.cmd(M4V_CMD_SET_OUTPUT_MODE, 0, nullptr);

    size_t pos = 0;
    int stalls = 0;
    while (pos < data.size() && !h.done()) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(h.opt.chunk, data.size() - pos));
        const uint32_t used = h.s->feedData(h.s, data.data() + pos, n);
        pos += used;
        const uint32_t st = h.cmd(M4V_CMD_READ_STATE);
        h.report();
        if (used == 0 && !(st & M4V_STATE_REPORT)) {
            // Nothing consumed and nothing to report: the decoder cannot go on.
            if (++stalls > 2) break;
        } else {
            stalls = 0;
        }
    }
    while (!h.done() && h.s->feedData(h.s, nullptr, 0) != 0) h.report();
    // The layer may be known even when no picture came out.
    if (!h.sawSequence) {
        PictureFormatInfo* f = nullptr;
        h.cmd(M4V_CMD_HEADER_ONLY_MODE);
        h.s->feedData(h.s, nullptr, 0);
        if (h.cmd(M4V_CMD_GET_PICTURE_FORMAT, 0, &f) == 0 && f && f->width) {
            h.sawSequence = true;
            h.printSequence();
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage r1{};
    getrusage(RUSAGE_SELF, &r1);
    if (h.convertFailed) {
        h.s->close(h.s);
        h.out.discard();
        std::fprintf(stderr, "m4vdec: the library refused to convert a picture into %s\n", h.opt.format->code);
        return 1;
    }
    h.printSummary();
    h.s->close(h.s);
    if (!h.out.close()) {
        h.out.discard();
        return fail(h.out.name, "standard output", std::strerror(h.out.error));
    }
    if (!h.sawSequence || h.decoded == 0) {
        h.out.discard();
        return failInput(h.opt.input, h.sawSequence ? "a sequence header but no picture decoded" : "no sequence header found");
    }
    if (h.opt.output.empty() || h.opt.info) std::fprintf(stderr, "%ld pictures, %.3f seconds\n", h.pictures, secs);
    if (h.opt.bench) {
        // The times of this process (all its threads) from the first feed
        // to the flush; the peak resident set of the whole run, the input
        // file included.
        auto seconds = [](const timeval& a, const timeval& b) {
            return double(b.tv_sec - a.tv_sec) + double(b.tv_usec - a.tv_usec) * 1e-6;
        };
        std::fprintf(stderr, "bench: %ld pictures, utime=%.3fs stime=%.3fs rtime=%.3fs maxrss=%ldkB", h.pictures,
                     seconds(r0.ru_utime, r1.ru_utime), seconds(r0.ru_stime, r1.ru_stime), secs, peakResidentKiB(r1));
        // The median delivery of a converted picture: steadier than the
        // difference of two runs' times, and free of the decode.
        std::vector<double>& c = h.convertSeconds;
        if (!c.empty()) {
            std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
            std::fprintf(stderr, " convert=%.1fus", c[c.size() / 2] * 1e6);
        }
        std::fprintf(stderr, "\n");
    }
    return 0;
}
