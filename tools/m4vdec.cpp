// m4vdec: the sample host. Decodes an MPEG-4 Part 2 or H.263 elementary
// stream through the library's public interface only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "m4vdec.h"

namespace {

struct Options {
    std::string input, output;
    bool info = false;
    bool displayOrder = true;
    uint32_t chunk = 65536;
    long frames = -1;
};

void usage() {
    std::fprintf(stderr,
                 "usage: m4vdec [options] INPUT\n"
                 "  -o FILE                 write the pictures (.y4m: YUV4MPEG2, otherwise raw I420)\n"
                 "  --info                  print the sequence information and one line per picture\n"
                 "  --order display|decode  release order (default display)\n"
                 "  --chunk N               feed N bytes per call (default 65536)\n"
                 "  --frames N              stop after N pictures\n");
}

bool parseArgs(int argc, char** argv, Options& o) {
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
            if (!v) return false;
            o.output = v;
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "--order") {
            const char* v = value("--order");
            if (!v) return false;
            if (std::strcmp(v, "display") == 0)
                o.displayOrder = true;
            else if (std::strcmp(v, "decode") == 0)
                o.displayOrder = false;
            else {
                std::fprintf(stderr, "m4vdec: --order takes display or decode\n");
                return false;
            }
        } else if (a == "--chunk") {
            const char* v = value("--chunk");
            if (!v) return false;
            long n = std::strtol(v, nullptr, 10);
            if (n < 1 || n > 0x40000000L) {
                std::fprintf(stderr, "m4vdec: bad --chunk value\n");
                return false;
            }
            o.chunk = static_cast<uint32_t>(n);
        } else if (a == "--frames") {
            const char* v = value("--frames");
            if (!v) return false;
            o.frames = std::strtol(v, nullptr, 10);
        } else if (a == "-h" || a == "--help") {
            usage();
            std::exit(0);
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            std::fprintf(stderr, "m4vdec: unknown option %s\n", a.c_str());
            return false;
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            std::fprintf(stderr, "m4vdec: more than one input\n");
            return false;
        }
    }
    if (o.input.empty()) {
        usage();
        return false;
    }
    return true;
}

const char* typeName(uint32_t t) {
    switch (t) {
        case 1: return "I";
        case 2: return "P";
        case 3: return "B";
        default: return "PB";
    }
}

struct Host {
    Options opt;
    StreamInterface* s = nullptr;
    FILE* out = nullptr;
    bool y4m = false;
    bool headerWritten = false;
    bool infoPrinted = false;
    long pictures = 0;
    uint32_t timeResolution = 0, fixedIncrement = 0;
    uint64_t durationSum = 0;
    bool sawSequence = false;
    std::vector<uint8_t> row;

    uint32_t cmd(uint32_t code, uint32_t arg = 0, void* data = nullptr, uint32_t size = 0) {
        return s->control(s, arg, code, data, size);
    }

    void printSequence() {
        if (infoPrinted || !opt.info) return;
        PictureFormatInfo* f = nullptr;
        if (cmd(M4V_CMD_GET_PICTURE_FORMAT, 0, &f) != 0 || !f) return;
        infoPrinted = true;
        std::printf("width: %u\nheight: %u\n", f->width, f->height);
        std::printf("aspect: %u:%u\n", f->parWidth, f->parHeight);
        timeResolution = f->timeResolution;
        fixedIncrement = f->timeIncrement;
    }

    void writePicture() {
        PictureDesc view{};
        if (cmd(M4V_CMD_GET_PICTURE, 0, &view) != 0 || !view.plane[0]) return;
        const uint32_t w = view.width, h = view.height;
        if (y4m && !headerWritten) {
            PictureFormatInfo* f = nullptr;
            uint32_t num = 25, den = 1;
            if (cmd(M4V_CMD_GET_PICTURE_FORMAT, 0, &f) == 0 && f && f->timeResolution && f->timeIncrement) {
                num = f->timeResolution;
                den = f->timeIncrement;
            }
            std::fprintf(out, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", w, h, num, den);
            headerWritten = true;
        }
        if (y4m) std::fputs("FRAME\n", out);
        // Y, then U (plane 2 of a YV12 view), then V (plane 1).
        const int order[3] = {0, 2, 1};
        for (int k = 0; k < 3; ++k) {
            const int p = order[k];
            const uint32_t pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
            for (uint32_t y = 0; y < ph; ++y) std::fwrite(view.plane[p] + (ptrdiff_t)y * view.stride[p], 1, pw, out);
        }
    }

    // Handles what the state word reports after a feed call.
    void report() {
        const uint32_t st = cmd(M4V_CMD_READ_STATE);
        if (!(st & M4V_STATE_RELEASED)) return;
        ++pictures;
        sawSequence = true;
        printSequence();
        if (opt.info) {
            PictureInfoExt* x = nullptr;
            cmd(M4V_CMD_GET_PICTURE_INFO_EXT, 0, &x);
            std::printf("picture %ld: type %s%s duration %u\n", pictures - 1, x ? typeName(x->pictureType) : "?",
                        (st & M4V_STATE_DECODED) ? "" : " skipped", x ? x->duration : 0);
            if (x) durationSum += x->duration;
        }
        if (out) writePicture();
    }

    bool done() const { return opt.frames >= 0 && pictures >= opt.frames; }
};

}  // namespace

int main(int argc, char** argv) {
    Host h;
    if (!parseArgs(argc, argv, h.opt)) return 2;
    FILE* in = std::fopen(h.opt.input.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "m4vdec: cannot open %s\n", h.opt.input.c_str());
        return 1;
    }
    std::vector<uint8_t> data;
    {
        // Room for the whole file at once where its size is known: growing
        // the buffer chunk by chunk copies it several times over into new,
        // never-touched pages.
        if (std::fseek(in, 0, SEEK_END) == 0) {
            const long size = std::ftell(in);
            if (size > 0) data.reserve(size_t(size));
            std::rewind(in);
        }
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
        const bool bad = std::ferror(in);
        std::fclose(in);
        if (bad) {
            std::fprintf(stderr, "m4vdec: cannot read %s\n", h.opt.input.c_str());
            return 1;
        }
    }
    if (!h.opt.output.empty()) {
        h.out = std::fopen(h.opt.output.c_str(), "wb");
        if (!h.out) {
            std::fprintf(stderr, "m4vdec: cannot write %s\n", h.opt.output.c_str());
            return 1;
        }
        const std::string& o = h.opt.output;
        h.y4m = o.size() >= 4 && o.compare(o.size() - 4, 4, ".y4m") == 0;
    }
    h.s = open_mpeg4in_Video_stream();
    if (!h.s) {
        std::fprintf(stderr, "m4vdec: cannot open a decoder stream\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    h.cmd(M4V_CMD_SET_OPTIONS, h.opt.displayOrder ? M4V_FLAG_DISPLAY_ORDER : 0);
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
    if (h.opt.info && h.sawSequence) {
        // The frame rate: the time resolution over the fixed increment, or
        // over the mean picture duration when the layer has no fixed rate.
        uint64_t num = h.timeResolution, den = h.fixedIncrement;
        if (!den) {
            num *= static_cast<uint64_t>(h.pictures);
            den = h.durationSum;
        }
        if (num && den) {
            uint64_t a = num, b = den;
            while (b) {
                const uint64_t t = a % b;
                a = b;
                b = t;
            }
            std::printf("frame rate: %llu/%llu\n", (unsigned long long)(num / a), (unsigned long long)(den / a));
        }
        std::printf("pictures: %ld\n", h.pictures);
    }
    h.s->close(h.s);
    if (h.out) std::fclose(h.out);
    if (!h.sawSequence) {
        std::fprintf(stderr, "m4vdec: no sequence header found in %s\n", h.opt.input.c_str());
        return 1;
    }
    if (h.opt.output.empty() || h.opt.info) std::fprintf(stderr, "%ld pictures, %.3f seconds\n", h.pictures, secs);
    return 0;
}
