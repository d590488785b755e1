// A test-only MSB-first bit writer for building headers bit by bit.
#pragma once
#include <cstdint>
#include <vector>

namespace m4v::test {

class BitWriter {
public:
    // Appends the low `bits` bits of `value` (0 <= bits <= 32), first bit first.
    BitWriter& put(uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) bit((value >> i) & 1);
        return *this;
    }
    BitWriter& bit(uint32_t b) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
        ++count_;
        return *this;
    }
    // `n` one bits followed by a zero (modulo_time_base, PEI-style runs).
    BitWriter& ones(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) bit(1);
        return bit(0);
    }
    // Zero bits up to the next byte boundary.
    BitWriter& align() {
        while (count_ % 8) bit(0);
        return *this;
    }
    // The bits so far, zero-padded to whole bytes.
    std::vector<uint8_t> bytes() const { return bytes_; }
    // The bytes followed by the start-code prefix that closes a unit.
    std::vector<uint8_t> unit() const {
        std::vector<uint8_t> u = bytes_;
        for (uint8_t b : {0, 0, 1}) u.push_back(b);
        return u;
    }
    uint32_t bitCount() const { return count_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t count_ = 0;
};

// One vector difference component in the motion_code VLC with f_code 1:
// "1" for 0, then for |v| up to 3 a one after |v| zeros and the sign bit.
inline void putMotionCode(BitWriter& w, int v) {
    if (v == 0) {
        w.bit(1);
        return;
    }
    w.put(1, uint32_t(v < 0 ? -v : v) + 1).bit(v < 0);
}
inline void putMVD(BitWriter& w, int x, int y) {
    putMotionCode(w, x);
    putMotionCode(w, y);
}

}  // namespace m4v::test
