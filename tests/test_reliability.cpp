// Reliability of whole decodes through the public interface: allocation
// failure at every request of a decode, and damaged input (truncation,
// byte flips, garbage units, switches between MPEG-4 and H.263, size
// changes). Damage must not give a sanitizer finding or a hang, and the
// decoder must come back at the next key picture: the pictures of an intact
// stream that follows the damage equal those of the same stream decoded
// alone.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "decoder/decoder.h"
#include "interface/stream.h"
#include "test_reliability_support.h"

using namespace m4v::reliability;
using m4v::fuzzing::HostHeap;

namespace {

struct StreamPair {
    const char* damaged;    // the stream that is damaged
    const char* intact[2];  // the streams that follow it, one at a time
    bool h263;
};

// Small streams: MPEG-4 with B-VOPs, then an inter stream of the same layer
// size or an intra stream of another; H.263 baseline, then PLUSPTYPE
// pictures or intra pictures of another size.
const StreamPair kPairs[] = {
    {"mpeg4_b_q31.m4v", {"mpeg4_p_q31.m4v", "mpeg4_i_180x100.m4v"}, false},
    {"h263_r25.263", {"h263p_r25.263", "h263_i_sqcif.263"}, true},
};

// Decodes damage followed by the intact stream and checks the recovery: the
// pictures of the intact stream, from its first I-picture on, come out as
// when it is decoded alone.
void expectRecovery(const Bytes& damage, const char* intact, const std::string& what) {
    Expected want = expectedFor(intact);
    size_t i = 0;
    while (i < want.pictures.size() && !want.pictures[i].intra) ++i;
    want.pictures.erase(want.pictures.begin(), want.pictures.begin() + std::ptrdiff_t(i));
    ASSERT_FALSE(want.pictures.empty()) << what;
    const Bytes b = corpus(intact);
    const Decode r = decodeBytes(concat({&damage, &b}));
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.problem, "") << what;
    EXPECT_EQ(matchTail(r.pictures, want), "") << what;
}

}  // namespace

// A stream cut at each unit boundary decodes to a prefix of the whole
// stream's pictures (decode order); cut a few bytes into a unit, every
// picture but the last still is.
TEST(Damage, TruncationAtEveryUnitBoundary) {
    for (const StreamPair& p : kPairs) {
        const Bytes b = corpus(p.damaged);
        ASSERT_FALSE(b.empty()) << p.damaged;
        const Expected whole = expectedFor(p.damaged);
        ASSERT_GT(whole.pictures.size(), 2u) << p.damaged;
        const std::vector<size_t> codes = startCodes(b, p.h263);
        ASSERT_GT(codes.size(), whole.pictures.size() / 2) << p.damaged;
        for (size_t sc : codes) {
            for (size_t extra : {0, 4, 9}) {
                const size_t cut = sc + extra;
                if (cut > b.size()) continue;
                const Decode r = decodeBytes(b.data(), cut);
                const std::string what = std::string(p.damaged) + " cut at " + std::to_string(cut);
                EXPECT_EQ(r.problem, "") << what;
                ASSERT_LE(r.pictures.size(), whole.pictures.size()) << what;
                const size_t exact = extra == 0 ? r.pictures.size() : (r.pictures.empty() ? 0 : r.pictures.size() - 1);
                EXPECT_EQ(matchAt(r.pictures, 0, whole, exact), "") << what;
            }
        }
    }
}

// Random bytes of the first stream flipped (fixed seeds, anywhere in the
// stream, headers included); the stream after it decodes as if alone.
TEST(Damage, ByteFlipsRecoverAtTheNextStream) {
    for (const StreamPair& p : kPairs) {
        const Bytes a = corpus(p.damaged);
        ASSERT_FALSE(a.empty());
        for (uint32_t seed = 1; seed <= 24; ++seed) {
            std::mt19937 rng(seed);
            Bytes d = a;
            const uint32_t flips = 1u << (seed % 7);  // 1 to 64
            for (uint32_t k = 0; k < flips; ++k) d[rng() % d.size()] ^= uint8_t(1 + rng() % 255);
            for (const char* intact : p.intact)
                expectRecovery(d, intact, std::string(p.damaged) + " seed " + std::to_string(seed) + ", then " + intact);
        }
    }
}

// Units of garbage between the units of the first stream: random bytes,
// and start codes of every kind followed by random bytes.
TEST(Damage, GarbageUnitsRecoverAtTheNextStream) {
    for (const StreamPair& p : kPairs) {
        const Bytes a = corpus(p.damaged);
        const std::vector<size_t> codes = startCodes(a, p.h263);
        ASSERT_GT(codes.size(), 3u);
        // start-code value bytes for MPEG-4 (VOP, VOL, GOV, VOS, user data,
        // video object, a reserved one); H.263 picture start codes
        const std::vector<uint8_t> values =
            p.h263 ? std::vector<uint8_t>{0x80, 0x81, 0x82, 0x83} : std::vector<uint8_t>{0xB6, 0x20, 0xB3, 0xB0, 0xB2, 0x00, 0xC4};
        for (uint32_t seed = 1; seed <= 16; ++seed) {
            std::mt19937 rng(seed);
            Bytes d;
            size_t from = 0;
            for (size_t i = 1; i < codes.size(); i += 1 + rng() % 3) {
                d.insert(d.end(), a.begin() + std::ptrdiff_t(from), a.begin() + std::ptrdiff_t(codes[i]));
                from = codes[i];
                const size_t n = 1 + rng() % 600;
                if (rng() % 4) {
                    d.insert(d.end(), {0, 0});
                    d.push_back(p.h263 ? values[rng() % values.size()] : 1);
                    if (!p.h263) d.push_back(values[rng() % values.size()]);
                }
                for (size_t k = 0; k < n; ++k) d.push_back(uint8_t(rng()));
            }
            d.insert(d.end(), a.begin() + std::ptrdiff_t(from), a.end());
            for (const char* intact : p.intact)
                expectRecovery(d, intact, std::string(p.damaged) + " garbage seed " + std::to_string(seed) + ", then " + intact);
        }
    }
}

// The first start code decides the syntax until a reset. Without a reset an
// H.263 stream inside an MPEG-4 stream is taken as the tail of the VOP
// before it; with a flush and a restart at each switch every part decodes
// as if alone.
TEST(Damage, SwitchBetweenMPEG4AndH263) {
    const char *m = "mpeg4_p_q31.m4v", *m2 = "mpeg4_b_q31.m4v", *h = "h263_r25.263";
    const Bytes mb = corpus(m), m2b = corpus(m2), hb = corpus(h);
    const Expected mAlone = expectedFor(m), m2Alone = expectedFor(m2), hAlone = expectedFor(h);
    {
        const Decode r = decodeBytes(concat({&mb, &hb, &m2b}));
        EXPECT_EQ(r.problem, "");
        EXPECT_EQ(matchAt(r.pictures, 0, mAlone, mAlone.pictures.size() - 1), "") << "MPEG-4 before H.263";
        EXPECT_EQ(matchTail(r.pictures, m2Alone), "") << "MPEG-4 after H.263";
    }
    {
        const Decode r = decodeBytes(concat({&hb, &mb}));
        EXPECT_EQ(r.problem, "");
        EXPECT_EQ(matchAt(r.pictures, 0, hAlone, hAlone.pictures.size() - 1), "") << "H.263 before MPEG-4";
    }
    for (uint32_t command : {M4V_CMD_RESTART, M4V_CMD_RESET}) {
        Host host;
        std::vector<Picture> got;
        size_t at = 0;
        for (const auto& [bytes, want] : {std::pair{&hb, &hAlone}, {&mb, &mAlone}, {&hb, &hAlone}, {&m2b, &m2Alone}}) {
            host.feed(*bytes);
            host.flush();
            host.cmd(command);
            EXPECT_EQ(matchAt(host.pictures, at, *want, want->pictures.size()), "") << std::hex << command << std::dec << " part at " << at;
            at += want->pictures.size();
        }
        EXPECT_EQ(host.problem, "");
        EXPECT_EQ(host.pictures.size(), at);
    }
}

// New layers of other sizes, larger and smaller, one after the other: every
// picture comes out as it does from its own stream, in decode and in
// display order.
TEST(Damage, SizeChangesBetweenLayers) {
    const std::vector<std::vector<const char*>> sequences = {
        {"mpeg4_b_q31.m4v", "mpeg4_p_320x240.m4v", "mpeg4_i_180x100.m4v", "mpeg4_b_q31.m4v"},
        {"h263_r25.263", "h263_i_cif.263", "h263_i_sqcif.263", "h263_r25.263"},
    };
    for (const auto& names : sequences) {
        for (bool display : {false, true}) {
            DecodeOptions o;
            o.displayOrder = display;
            Bytes all;
            for (const char* n : names) {
                const Bytes b = corpus(n);
                ASSERT_FALSE(b.empty()) << n;
                all.insert(all.end(), b.begin(), b.end());
            }
            const Decode r = decodeBytes(all, o);
            EXPECT_EQ(r.problem, "");
            size_t at = 0;
            for (const char* n : names) {
                const Expected want = expectedFor(n, o);
                EXPECT_EQ(matchAt(r.pictures, at, want, want.pictures.size()), "")
                    << n << " after " << names[0] << (display ? ", display order" : ", decode order");
                at += want.pictures.size();
            }
            EXPECT_EQ(r.pictures.size(), at);
        }
    }
}

// A new layer of another size whose first key picture is lost: its first
// predicted picture has no reference of its size and is released as
// skipped; in MPEG-4 the pictures after it wait for the next I-picture too
// (in H.263, where every accepted picture header ends a wait, they are
// predicted from the skipped one). The decoder comes back at the layer's
// next I-picture.
TEST(Damage, NewSizeWithoutItsKeyPicture) {
    struct Case {
        const char* before;
        const char* after;  // its first picture is cut out
        bool h263;
    };
    const Case cases[] = {
        {"mpeg4_p_q31.m4v", "mpeg4_p_320x240.m4v", false},
        {"mpeg4_p_320x240.m4v", "mpeg4_p_q31.m4v", false},
        {"h263_r25.263", "h263_p_cif.263", true},
        {"h263_p_cif.263", "h263_p_qcif.263", true},
    };
    for (const Case& c : cases) {
        const Bytes a = corpus(c.before), b = corpus(c.after);
        ASSERT_FALSE(a.empty() || b.empty());
        const Expected aAlone = expectedFor(c.before), bAlone = expectedFor(c.after);
        // The first picture unit of the second stream, up to the next start code.
        const std::vector<size_t> codes = startCodes(b, c.h263);
        size_t first = 0;
        while (first < codes.size() && !c.h263 && b[codes[first] + 3] != 0xB6) ++first;
        ASSERT_LT(first + 1, codes.size()) << c.after;
        Bytes cut(b.begin(), b.begin() + std::ptrdiff_t(codes[first]));
        cut.insert(cut.end(), b.begin() + std::ptrdiff_t(codes[first + 1]), b.end());
        const Decode r = decodeBytes(concat({&a, &cut}));
        const std::string what = std::string(c.before) + ", then " + c.after + " without its first picture";
        EXPECT_EQ(r.problem, "") << what;
        // The first stream, then the second without its first picture.
        ASSERT_EQ(r.pictures.size(), aAlone.pictures.size() + bAlone.pictures.size() - 1) << what << describe(r.pictures);
        EXPECT_EQ(matchAt(r.pictures, 0, aAlone, aAlone.pictures.size()), "") << what;
        size_t key = 1;
        while (key < bAlone.pictures.size() && !bAlone.pictures[key].intra) ++key;
        ASSERT_LT(key, bAlone.pictures.size()) << c.after << " has one I-picture only";
        for (size_t i = 1; i < key; ++i) {
            const Picture& p = r.pictures[aAlone.pictures.size() + i - 1];
            if (i == 1 || !c.h263) {
                EXPECT_FALSE(p.decoded) << what << ": picture " << i << " predicted without a reference of its size";
            }
            EXPECT_EQ(p.width, bAlone.pictures[i].width) << what;
        }
        Expected tail = bAlone;
        tail.pictures.erase(tail.pictures.begin(), tail.pictures.begin() + std::ptrdiff_t(key));
        EXPECT_EQ(matchTail(r.pictures, tail), "") << what;
    }
}

// H.263 picture types that are not decoded (B, EI, EP and the reserved
// codes of the extended picture type) are released as skipped, never as
// decoded I-pictures; the I-picture after one decodes. The stream's first
// picture (extended type, full header) with its type code rewritten goes
// before the whole stream.
TEST(Damage, PictureTypesNotDecodedAreReleasedAsSkipped) {
    const Bytes b = corpus("h263p_r25.263");
    const Expected alone = expectedFor("h263p_r25.263");
    const std::vector<size_t> codes = startCodes(b, true);
    ASSERT_GE(codes.size(), 2u);
    ASSERT_FALSE(alone.pictures.empty());
    ASSERT_TRUE(alone.pictures[0].intra && alone.pictures[0].decoded);
    auto bits = [](const Bytes& u, size_t at, size_t n) {
        uint32_t v = 0;
        for (size_t i = at; i < at + n; ++i) v = v << 1 | ((u[i / 8] >> (7 - i % 8)) & 1);
        return v;
    };
    Bytes first(b.begin() + std::ptrdiff_t(codes[0]), b.begin() + std::ptrdiff_t(codes[1]));
    // source format 7 (bits 35..37), UFEP 1 (38..40), picture type (59..61)
    ASSERT_EQ(bits(first, 35, 3), 7u);
    ASSERT_EQ(bits(first, 38, 3), 1u);
    ASSERT_EQ(bits(first, 59, 3), 0u);
    for (uint32_t type = 3; type <= 7; ++type) {
        Bytes typed = first;
        for (size_t i = 0; i < 3; ++i) {
            const uint8_t mask = uint8_t(0x80 >> ((59 + i) % 8));
            uint8_t& byte = typed[(59 + i) / 8];
            byte = uint8_t((type >> (2 - i)) & 1 ? byte | mask : byte & ~mask);
        }
        const Decode r = decodeBytes(concat({&typed, &b}));
        EXPECT_EQ(r.problem, "") << type;
        ASSERT_EQ(r.pictures.size(), alone.pictures.size() + 1) << type << describe(r.pictures);
        EXPECT_FALSE(r.pictures[0].decoded) << "picture type " << type << " released as decoded";
        EXPECT_EQ(matchAt(r.pictures, 1, alone, alone.pictures.size()), "") << "picture type " << type;

        // After the first picture: B-, EI- and EP-pictures (3..5) are no
        // references of what follows, so the P-pictures after them decode
        // as without them.
        if (type > 5) continue;
        Bytes head(b.begin(), b.begin() + std::ptrdiff_t(codes[1]));
        Bytes rest(b.begin() + std::ptrdiff_t(codes[1]), b.end());
        const Decode m = decodeBytes(concat({&head, &typed, &rest}));
        EXPECT_EQ(m.problem, "") << type;
        ASSERT_EQ(m.pictures.size(), alone.pictures.size() + 1) << type << describe(m.pictures);
        EXPECT_EQ(m.pictures[0], alone.pictures[0]) << type;
        EXPECT_FALSE(m.pictures[1].decoded) << "picture type " << type << " released as decoded";
        ASSERT_FALSE(alone.pictures[1].intra);
        Expected after = alone;
        after.pictures.erase(after.pictures.begin());
        EXPECT_EQ(matchAt(m.pictures, 2, after, after.pictures.size()), "") << "picture type " << type;
    }
}

// Every released picture is a function of the stream: two decodes whose
// allocators fill new memory differently give the same pictures, also
// pictures that were skipped (they hold no decoded data) and pictures
// predicted from them, and the pictures of kinds not decoded yet.
TEST(HostAllocator, PicturesDoNotShowFreshMemory) {
    struct Case {
        const char* file;
        size_t cutPictures;  // picture units cut from the start, I-picture first
    };
    const Case cases[] = {
        {"mpeg4_p_q31.m4v", 0}, {"mpeg4_p_q31.m4v", 1}, {"mpeg4_b_q31.m4v", 0}, {"h263_r25.263", 1},
        {"h263p_r25.263", 1},   {"mpeg4_dp_p.m4v", 0},  {"mpeg4_il_p.m4v", 0},  {"xvid_gmc_pan.m4v", 0},
    };
    for (const Case& c : cases) {
        const bool h263 = std::string(c.file).find(".263") != std::string::npos;
        Bytes b = corpus(c.file);
        ASSERT_FALSE(b.empty()) << c.file;
        if (c.cutPictures) {
            std::vector<size_t> codes = startCodes(b, h263);
            std::vector<size_t> pictures;
            for (size_t at : codes)
                if (h263 || b[at + 3] == 0xB6) pictures.push_back(at);
            ASSERT_GT(pictures.size(), c.cutPictures);
            b.erase(b.begin() + std::ptrdiff_t(pictures[0]), b.begin() + std::ptrdiff_t(pictures[c.cutPictures]));
        }
        std::vector<Picture> runs[2];
        for (int k = 0; k < 2; ++k) {
            std::unordered_map<void*, size_t> blocks;
            HostHeap::live = &blocks;
            HostHeap::fill = k ? 0x3A : 0xC5;
            DecodeOptions o;
            o.resource = HostHeap::resource;
            o.displayOrder = true;
            runs[k] = decodeBytes(b, o).pictures;
            HostHeap::fill = -1;
            HostHeap::live = nullptr;
        }
        ASSERT_FALSE(runs[0].empty()) << c.file;
        EXPECT_EQ(runs[0], runs[1]) << c.file << " without its first " << c.cutPictures << " pictures\n first  "
                                    << describe(runs[0]) << "\n second " << describe(runs[1]);
    }
}

// The host allocator fails one request (or every request from one on) at
// each point of a whole decode. The open call fails or the stream decodes
// on; nothing leaks; and a failure either shows as the decoder's
// memory-exhausted bit or leaves the pictures as in a run without failure.
TEST(HostAllocator, FailureAtEveryRequestOfAWholeDecode) {
    // Two streams, and a layer whose size changes twice (pictures, arrays
    // and buffers are rebuilt at each change).
    const std::vector<std::vector<const char*>> inputs = {
        {"mpeg4_b_q31.m4v"}, {"h263_r25.263"}, {"mpeg4_p_q31.m4v", "mpeg4_i_180x100.m4v", "mpeg4_p_q31.m4v"}};
    for (const auto& parts : inputs) {
        Bytes b;
        std::string name;
        bool decodes = true;
        for (const char* part : parts) {
            const Bytes p = corpus(part);
            ASSERT_FALSE(p.empty()) << part;
            b.insert(b.end(), p.begin(), p.end());
            name += (name.empty() ? "" : "+") + std::string(part);
            decodes = decodes && streamDecodes(part);
        }
        std::unordered_map<void*, size_t> blocks;
        HostHeap::live = &blocks;
        HostHeap::failAt = UINT64_MAX;
        HostHeap::failOnward = false;
        HostHeap::requests = 0;
        DecodeOptions o;
        o.resource = HostHeap::resource;
        uint64_t openRequests = 0;
        Expected clean;
        clean.allSamples = decodes;
        {
            Host h(o);
            ASSERT_NE(h.s, nullptr);
            openRequests = HostHeap::requests;
            h.feed(b);
            h.flush();
            clean.pictures = h.pictures;
        }
        const uint64_t total = HostHeap::requests;
        ASSERT_TRUE(blocks.empty());
        ASSERT_GT(total, openRequests);
        ASSERT_GT(clean.pictures.size(), 2u);
        for (bool onward : {false, true}) {
            for (uint64_t n = 0; n < total; ++n) {
                HostHeap::requests = 0;
                HostHeap::failAt = n;
                HostHeap::failOnward = onward;
                HostHeap::problem = nullptr;
                const std::string what = name + (onward ? ": every request from " : ": request ") + std::to_string(n);
                {
                    Host h(o);
                    if (n < openRequests) {
                        EXPECT_EQ(h.s, nullptr) << what;
                    } else {
                        ASSERT_NE(h.s, nullptr) << what;
                        h.feed(b);
                        h.flush();
                        const m4v::CVideoObjectDecoder* d = m4v::contextOf(h.s)->decoder;
                        const bool reported = (d->errorFlags & m4v::ERROR_OUT_OF_MEMORY) || (d->streamEvents & 0x100000);
                        EXPECT_EQ(h.problem, "") << what;
                        if (!reported) {
                            EXPECT_EQ(match(h.pictures, clean), "") << what << ": a failure that is not reported";
                        }
                    }
                }
                EXPECT_TRUE(blocks.empty()) << what << ": " << blocks.size() << " blocks leaked";
                EXPECT_EQ(HostHeap::problem, nullptr) << what << ": " << HostHeap::problem;
                blocks.clear();
            }
        }
        HostHeap::live = nullptr;
        HostHeap::failAt = UINT64_MAX;
        HostHeap::failOnward = false;
    }
}
