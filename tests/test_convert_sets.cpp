// Every built conversion gives the same bytes in every kernel set, at every
// size, alignment, stride sign and source depth, with chroma planes of
// unequal strides, writes every byte of its rows (the sets run on different
// canaries) and touches nothing outside its planes and its line buffer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/converter.h"
#include "convert/formats.h"
#include "convert/kernel_set.h"
#include "convert/tables.h"
#include "test_convert_support.h"

namespace m4v::test {
namespace {

using namespace m4v::cc;

// The converter's own blocks (its line buffer) end at a guard page.
void* guardedMalloc(size_t n) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t pages = (n + 32 + page - 1) / page + 1;
    auto* base = static_cast<uint8_t*>(mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) return nullptr;
    uint8_t* guard = base + (pages - 1) * page;
    mprotect(guard, page, PROT_NONE);
    uint8_t* p = guard - n;
    const size_t mapped = pages * page;
    std::memcpy(p - 16, &base, sizeof base);
    std::memcpy(p - 8, &mapped, sizeof mapped);
    return p;
}
void guardedFree(void* q) {
    auto* p = static_cast<uint8_t*>(q);
    uint8_t* base;
    size_t mapped;
    std::memcpy(&base, p - 16, sizeof base);
    std::memcpy(&mapped, p - 8, sizeof mapped);
    munmap(base, mapped);
}
void* guardedLookup(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(guardedMalloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(guardedFree);
    return nullptr;
}

constexpr uint32_t kVariantFlags[kVariantCount] = {0, 0x100, 0x01, 0x02, 0x200, 0x300, 0x800};

struct Entry {
    int layout, destination, variant;
    uint32_t flags;
};

uint32_t codeOf(int f) {
    for (const RegisteredFourCC& r : registeredFourCCs())
        if (r.index == f) return fourcc(r.name);
    return 0;
}

// The distinct built drivers of a source layout that a FourCC reaches, each
// with the flags that reach it (field interpolation with either field kept).
std::vector<Entry> builtEntries(int layout) {
    std::vector<Entry> out;
    for (int d = 0; d < kDestinationCount; ++d) {
        if (!codeOf(d)) continue;
        const VariantMap served = servingVariants(layout, d);
        for (int v = 0; v < kVariantCount; ++v) {
            if (served[v] != v || !convertTable(KS_PLAIN)[convertTableIndex(layout, d, v)]) continue;
            out.push_back({layout, d, v, kVariantFlags[v]});
            if (v == V_FIELD_INTERP) out.push_back({layout, d, v, kVariantFlags[v] | 0x400});
        }
    }
    return out;
}

uint32_t sourceCode(int layout, int bits) {
    if (bits == 8) return fourcc(layout == LAYOUT_420 ? "YV12" : "YV16");
    return codeOf((layout == LAYOUT_420 ? FMT_W009 : FMT_W209) + bits - 9);
}

// A source picture of either layout: 8-bit ("YV12", "YV16") or 9..12-bit
// ("W009".."W012", "W209".."W212") samples; the two chroma planes have
// strides of their own.
struct Source {
    int layout;
    int32_t w, h;
    int bits;
    std::unique_ptr<GuardedPlane> plane[3];  // Y, V, U as the descriptor lists them
    PictureDesc desc;

    Source(int layout_, int32_t w_, int32_t h_, int bits_, int sign, size_t misalign, std::mt19937& rng)
        : layout(layout_), w(w_), h(h_), bits(bits_) {
        const int bps = bits == 8 ? 1 : 2;
        for (int p = 0; p < 3; ++p) {
            const int64_t rows = p && layout == LAYOUT_420 ? (h + 1) >> 1 : h, samples = p ? (w + 1) >> 1 : w;
            const int32_t stride = int32_t(((samples * bps + 63) & ~63) + 32 * p) * sign;
            plane[p] = std::make_unique<GuardedPlane>(rows, samples * bps, stride, misalign);
            for (int64_t r = 0; r < rows; ++r)
                for (int64_t i = 0; i < samples; ++i) {
                    const uint32_t x = rng() % 6 == 0 ? (rng() & 1) * ((1u << bits) - 1) : rng() & ((1u << bits) - 1);
                    if (bps == 1) plane[p]->row(r)[i] = uint8_t(x);
                    else plane[p]->row(r)[2 * i] = uint8_t(x), plane[p]->row(r)[2 * i + 1] = uint8_t(x >> 8);
                }
        }
        desc = describe(sourceCode(layout, bits), w, h, plane[0]->origin(), plane[0]->stride(), plane[1]->origin(),
                        plane[1]->stride(), plane[2]->origin(), plane[2]->stride());
    }

    // The same picture reduced to 8 bits by min(255, (x + 2^(b-9)) >> (b-8)).
    std::unique_ptr<Source> reduced() const {
        std::mt19937 unused;
        auto out = std::make_unique<Source>(layout, w, h, 8, 1, 0, unused);
        for (int p = 0; p < 3; ++p)
            for (int64_t r = 0; r < plane[p]->rows(); ++r)
                for (int64_t i = 0; i < plane[p]->rowBytes() / 2; ++i) {
                    const uint32_t x = plane[p]->row(r)[2 * i] | plane[p]->row(r)[2 * i + 1] << 8;
                    out->plane[p]->row(r)[i] = uint8_t(std::min<uint32_t>(255, (x + (1u << (bits - 9))) >> (bits - 8)));
                }
        return out;
    }
};

struct Destination {
    std::unique_ptr<GuardedPlane> plane[3];
    PictureDesc desc{};

    Destination(int f, int32_t w, int32_t h, int sign, size_t misalign) {
        desc.fourcc = codeOf(f);
        for (int p = 0; p < formatPlaneCount(f); ++p) {
            const int64_t rowBytes = destinationRowBytes(f, p, w);
            plane[p] = std::make_unique<GuardedPlane>(destinationRows(f, p, h), rowBytes,
                                                      int32_t(((rowBytes + 63) & ~63) + 64 * (p == 2)) * sign, misalign);
            plane[p]->fillRows(kCanary);
            desc.plane[p] = plane[p]->origin();
            desc.stride[p] = plane[p]->stride();
        }
    }
    // The plain set runs on kCanary, the others on its complement: a byte
    // left out differs.
    static constexpr uint8_t kCanary = 0xC3;
    void refill(uint8_t canary) {
        for (auto& p : plane)
            if (p) p->fillRows(canary);
    }
    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> out;
        for (auto& p : plane)
            if (p) {
                const auto b = p->bytes();
                out.insert(out.end(), b.begin(), b.end());
            }
        return out;
    }
    bool gapsIntact() {
        for (auto& p : plane)
            if (p && !p->gapsIntact()) return false;
        return true;
    }
};

KernelSet setChosen(uint32_t features, const PictureDesc& src, const PictureDesc& dst, int destination) {
    const void* sp[3] = {src.plane[0], src.plane[1], src.plane[2]};
    const void* dp[3] = {dst.plane[0], dst.plane[1], dst.plane[2]};
    return chooseKernelSet(features, alignmentFacts(sp, src.stride, 3),
                           alignmentFacts(dp, dst.stride, formatPlaneCount(destination)), int32_t(src.width),
                           destination);
}

// One layout's entries (a test each, so that they run side by side).
void everyEntryGivesThePlainBytes(int layout) {
    const std::vector<Entry> entries = builtEntries(layout);
    ASSERT_FALSE(entries.empty());
    ConverterPtr converters[kKernelSetCount];
    for (int s = 0; s < kKernelSetCount; ++s)
        converters[s] = ConverterPtr(createColorConverterWithFeatures(guardedLookup, kFeaturesUpTo[s]));
    const int32_t widths[] = {16, 24, 32, 48, 64, 168, 704, 712, 720};
    std::vector<int32_t> heights;
    for (int32_t h = 1; h <= 18; ++h) heights.push_back(h);
    heights.push_back(24);
    heights.push_back(486);
    const size_t misaligns[] = {0, 8, 1};

    std::mt19937 rng(0x6d347664);
    std::vector<std::array<int, kKernelSetCount>> ran(entries.size());
    int index = 0;
    for (size_t wi = 0; wi < std::size(widths); ++wi)
        for (int32_t h : heights) {
            const int32_t w = widths[wi];
            if (h == 486 && w < 168) continue;  // tall pictures at the widths of real ones
            // Stride sign, source depth and alignment rotate over the sizes.
            const int sign = (index & 1) ? -1 : 1;
            const int bits = (index >> 1) & 1 ? 9 + (index >> 2) % 4 : 8;
            const size_t misalign = misaligns[(index >> 2) % 3];
            ++index;
            const Source src(layout, w, h, bits, sign, misalign, rng);
            const std::unique_ptr<Source> eight = bits != 8 && sign == 1 ? src.reduced() : nullptr;
            for (size_t n = 0; n < entries.size(); ++n) {
                // Each entry takes every height at three of the widths (one of
                // the picture widths 704, 712, 720 among them).
                if ((wi + n) % 3 != 0) continue;
                const Entry& e = entries[n];
                SCOPED_TRACE("layout " + std::to_string(e.layout) + " destination " + std::to_string(e.destination) + " " + kVariantNames[e.variant] +
                             " flags " + std::to_string(e.flags) + " " + std::to_string(w) + "x" + std::to_string(h) +
                             " bits " + std::to_string(bits) + " sign " + std::to_string(sign) + " misalign " +
                             std::to_string(misalign));
                std::vector<uint8_t> plain;
                Destination dst(e.destination, w, h, sign, misalign);
                bool setRan[kKernelSetCount] = {};
                for (int s = 0; s < kKernelSetCount; ++s) {
                    // A converter that falls back to a set already run adds nothing.
                    const KernelSet chosen = setChosen(kFeaturesUpTo[s], src.desc, dst.desc, e.destination);
                    if (setRan[chosen]) continue;
                    setRan[chosen] = true;
                    if (s) dst.refill(uint8_t(~Destination::kCanary));
                    ASSERT_EQ(converters[s]->convert(converters[s].get(), &dst.desc, &src.desc, e.flags | 0x1000), 1);
                    EXPECT_TRUE(dst.gapsIntact()) << kKernelSetNames[s];
                    const auto bytes = dst.bytes();
                    if (s == 0) {
                        plain = bytes;
                        // Rows written (a row left out keeps the canary throughout).
                        EXPECT_NE(std::count(bytes.begin(), bytes.end(), Destination::kCanary), ptrdiff_t(bytes.size()));
                    } else if (e.destination == FMT_R32C && chosen != KS_PLAIN) {
                        // R32C's exemption: the SIMD green of the listed inputs.
                        ASSERT_TRUE(r32cOnlyGreensRaised(bytes, plain)) << kKernelSetNames[s];
                    } else {
                        ASSERT_EQ(bytes, plain) << kKernelSetNames[s];
                    }
                    ++ran[n][chosen];
                }
                if (eight && !(e.destination >= FMT_P210 && e.destination <= FMT_V210)) {
                    // A deep source converts to 8-bit samples as its reduction to 8 bits.
                    Destination dst(e.destination, w, h, 1, 0);
                    ASSERT_EQ(converters[0]->convert(converters[0].get(), &dst.desc, &eight->desc, e.flags | 0x1000), 1);
                    EXPECT_EQ(dst.bytes(), plain) << "10-bit source against its reduced picture";
                }
            }
        }
    for (size_t n = 0; n < entries.size(); ++n)
        for (int s = 0; s < kKernelSetCount; ++s) {
            // R32C and R24C never take the MMX sets.
            const int d = entries[n].destination;
            if ((d == FMT_R32C || d == FMT_R24C) && (s == KS_MMX || s == KS_MMX2)) continue;
            EXPECT_GT(ran[n][s], 0) << "layout " << entries[n].layout << " destination " << entries[n].destination << " variant " << entries[n].variant
                                    << ": set " << kKernelSetNames[s] << " never ran";
        }
}

TEST(ConvertSets, EveryEntryGivesThePlainBytes) { everyEntryGivesThePlainBytes(LAYOUT_420); }
TEST(ConvertSets, Every422EntryGivesThePlainBytes) { everyEntryGivesThePlainBytes(LAYOUT_422); }

}  // namespace
}  // namespace m4v::test
