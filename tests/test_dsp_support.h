// Buffers and inputs shared by the kernel tests.
//
// ExactBuffer: a heap block whose last byte is the last byte of the
// allocation, so the sanitizer build reports any read past the area a kernel
// may read. GuardedArea: a destination with canary bytes before, after and
// between its rows, so any write outside the area is seen.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace m4v::test {

inline constexpr uint32_t kSeed = 0x6d347664;  // fixed seed of every random input

class ExactBuffer {
public:
    // `bytes` bytes starting `misalign` bytes past a 64-byte boundary.
    ExactBuffer(size_t bytes, size_t misalign = 0)
        : base_(static_cast<uint8_t*>(::operator new(bytes + misalign, std::align_val_t(64)))),
          data_(base_ + misalign), size_(bytes) {}
    ~ExactBuffer() { ::operator delete(base_, std::align_val_t(64)); }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    template <class T>
    T* as() { return reinterpret_cast<T*>(data_); }

private:
    uint8_t* base_;
    uint8_t* data_;
    size_t size_;
};

// An area of `rows` rows of `rowBytes` bytes, `stride` bytes apart, inside a
// buffer filled with a random pattern. check() compares the area with the
// expected bytes and every byte around it with the pattern.
class GuardedArea {
public:
    static constexpr size_t kGuard = 64;

    GuardedArea(size_t rows, size_t rowBytes, size_t stride, size_t misalign = 0)
        : rows_(rows), rowBytes_(rowBytes), stride_(stride), misalign_(misalign),
          total_(2 * kGuard + misalign + (rows - 1) * stride + rowBytes),
          buf_(static_cast<uint8_t*>(::operator new(total_, std::align_val_t(64)))) {
        std::mt19937 rng(kSeed ^ static_cast<uint32_t>(rows * 131 + rowBytes * 7 + stride + misalign));
        pattern_.resize(total_);
        for (auto& b : pattern_) b = static_cast<uint8_t>(rng());
        reset();
    }
    ~GuardedArea() { ::operator delete(buf_, std::align_val_t(64)); }
    GuardedArea(const GuardedArea&) = delete;
    GuardedArea& operator=(const GuardedArea&) = delete;

    void reset() { std::memcpy(buf_, pattern_.data(), total_); }
    uint8_t* data() { return buf_ + kGuard + misalign_; }
    template <class T>
    T* as() { return reinterpret_cast<T*>(data()); }

    // `expected` holds rows * rowBytes bytes, row after row.
    ::testing::AssertionResult check(const uint8_t* expected) const {
        const size_t start = kGuard + misalign_;
        for (size_t i = 0; i < total_; ++i) {
            size_t rel = i - start;
            bool inside = i >= start && rel / stride_ < rows_ && rel % stride_ < rowBytes_;
            uint8_t want = inside ? expected[(rel / stride_) * rowBytes_ + rel % stride_] : pattern_[i];
            if (buf_[i] != want) {
                return ::testing::AssertionFailure()
                       << (inside ? "wrong byte in the area" : "byte outside the area changed") << " at offset "
                       << static_cast<long>(i) - static_cast<long>(start) << ": " << int(buf_[i]) << " instead of "
                       << int(want);
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    size_t rows_, rowBytes_, stride_, misalign_, total_;
    uint8_t* buf_;
    std::vector<uint8_t> pattern_;
};

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Random samples biased towards the extremes, where rounding and saturation live.
inline uint8_t edgySample(std::mt19937& rng) {
    uint32_t k = rng() % 8;
    if (k == 0) return 0;
    if (k == 1) return 255;
    return static_cast<uint8_t>(rng());
}

}  // namespace m4v::test
