// Helpers of the data-partitioning, reversible-VLC and in-loop deblocking
// tests: a decode into back-to-back I420 pictures through the public
// interface (with a hook on the decoder object before the first byte), the
// test writer's output, and ffmpeg's decode of the same bytes, for the
// checks that compare with another decoder (they skip when ffmpeg is not
// installed).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "interface/stream.h"
#include "m4vdec.h"
#include "tests/ffmpeg_peer.h"
#include "tests/rvlc_writer.h"
#include "tests/test_reliability_support.h"

namespace m4v::dptest {

using Bytes = std::vector<uint8_t>;

struct YUVStream {
    uint32_t width = 0, height = 0, pictures = 0;
    Bytes samples;  // I420, picture after picture
    size_t pictureSize() const { return size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2); }
};

// Decodes all bytes; `setup` sees the decoder object before the first feed.
inline YUVStream decodeYUV(const Bytes& stream, const std::function<void(CVideoObjectDecoder&)>& setup = {}) {
    YUVStream out;
    StreamInterface* s = open_mpeg4in_Video_stream();
    if (!s) return out;
    auto cmd = [&](uint32_t code, uint32_t arg = 0, void* data = nullptr, uint32_t size = 0) {
        return s->control(s, arg, code, data, size);
    };
    cmd(M4V_CMD_SET_OPTIONS, 0);
    cmd(M4V_CMD_SET_OUTPUT_MODE);
    if (setup) setup(*contextOf(s)->decoder);
    auto take = [&] {
        if (!(cmd(M4V_CMD_READ_STATE) & M4V_STATE_RELEASED)) return;
        PictureDesc v{};
        if (cmd(M4V_CMD_GET_PICTURE, 0, &v, sizeof v) != 0 || !v.plane[0]) return;
        out.width = v.width;
        out.height = v.height;
        out.pictures += 1;
        const int order[3] = {0, 2, 1};  // Y, then U (plane 2 of the YV12 view), then V
        for (int p : order) {
            const uint32_t w = p ? (v.width + 1) / 2 : v.width, h = p ? (v.height + 1) / 2 : v.height;
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = v.plane[p] + (ptrdiff_t)y * v.stride[p];
                out.samples.insert(out.samples.end(), row, row + w);
            }
        }
    };
    size_t pos = 0;
    for (int idle = 0; pos < stream.size() && idle < 64;) {
        const uint32_t n = (uint32_t)std::min<size_t>(4096, stream.size() - pos);
        const uint32_t used = s->feedData(s, stream.data() + pos, n);
        pos += used;
        idle = used ? 0 : idle + 1;
        take();
    }
    for (int calls = 0; calls < 64 && s->feedData(s, nullptr, 0) != 0; ++calls) take();
    s->close(s);
    return out;
}

// The test writer's output for `in` (a failure is a test failure).
inline Bytes write(const Bytes& in, const test::RVLCWriterOptions& o, test::RVLCWriterStats* stats = nullptr) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(test::writeRVLCStream(in, out, o, error, stats)) << error;
    return out;
}

using peertest::commandOutput;
using peertest::ffmpegInstalled;
using peertest::ffmpegYUV;

// The lowest PSNR (dB, over all three planes) of any picture of `a` against
// the picture of `b` at the same place; infinity when all are equal. Both
// must hold the same number of pictures of the given size.
inline double worstPSNR(const Bytes& a, const Bytes& b, size_t pictureSize) {
    double worst = INFINITY;
    if (a.size() != b.size() || pictureSize == 0) return -1;
    for (size_t at = 0; at < a.size(); at += pictureSize) {
        uint64_t sse = 0;
        for (size_t k = at; k < at + pictureSize; ++k) {
            const int d = int(a[k]) - int(b[k]);
            sse += uint64_t(d * d);
        }
        if (sse) worst = std::min(worst, 10.0 * std::log10(255.0 * 255.0 * double(pictureSize) / double(sse)));
    }
    return worst;
}

}  // namespace m4v::dptest
