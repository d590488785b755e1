#include "decoder/unit_buffer.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace m4v {

namespace {

constexpr uint32_t kShiftRegisterStart = 0xFFFFFF00;

// The last three bytes were 00 00 01.
inline bool isMPEG4Prefix(uint32_t reg) { return reg == 0x00000100; }
// The last three bytes were 00 00 and 0x80 to 0x83: the H.263 picture start
// code on a byte boundary.
inline bool isH263StartCode(uint32_t reg) { return (reg & 0xFFFFFC00) == 0x00008000; }

}  // namespace

uint32_t growUnitBuffer(const AllocatorPair& alloc, UnitBuffer& b, uint64_t newCapacity) {
    if (b.base && newCapacity > b.limit) return 0;
    auto* block = static_cast<uint8_t*>(allocAligned(alloc.mallocFn, newCapacity + UNIT_BUFFER_SLACK, 16));
    if (!block) return 0;
    std::memset(block + newCapacity, 0, UNIT_BUFFER_SLACK);
    if (!b.base) {
        b.unitStart = block;
        b.writePtr = block;
        b.limit = UNIT_BUFFER_LIMIT;
        b.shiftRegister = kShiftRegisterStart;
        std::memset(block, 0, UNIT_BUFFER_SLACK);
    } else {
        std::memcpy(block, b.base, b.capacity);
        b.unitStart = block + (b.unitStart - b.base);
        b.writePtr = block + (b.writePtr - b.base);
        std::memset(b.writePtr, 0, UNIT_BUFFER_SLACK);
        freeAligned(alloc.freeFn, b.base);
    }
    b.base = block;
    b.capacity = newCapacity;
    return 1;
}

uint32_t compactUnitBuffer(UnitBuffer& b) {
    if (b.unitStart == b.base) return 0;
    const size_t length = size_t(b.writePtr - b.unitStart);
    std::memmove(b.base, b.unitStart, length);
    b.unitStart = b.base;
    b.writePtr = b.base + length;
    return 1;
}

void releaseUnitBuffer(FreeFn freeFn, UnitBuffer& b) {
    if (b.base && freeFn) freeAligned(freeFn, b.base);
    b = UnitBuffer();
}

bool UnitScanner::makeRoom(uint64_t bytes) {
    UnitBuffer& b = buffer;
    if (uint64_t(b.writePtr - b.base) + bytes <= b.capacity) return true;
    compactUnitBuffer(b);
    if (uint64_t(b.writePtr - b.base) + bytes <= b.capacity) return true;
    return growUnitBuffer(alloc, b, b.capacity + UNIT_BUFFER_GROWTH) != 0;
}

void UnitScanner::zeroSlack() { std::memset(buffer.writePtr, 0, UNIT_BUFFER_SLACK); }

namespace {

// The byte that ends a start code behind 00 00.
enum class Prefix { MPEG4, H263, Either };

template <Prefix P>
inline bool endsPrefix(uint8_t b) {
    if constexpr (P == Prefix::MPEG4) return b == 0x01;
    else if constexpr (P == Prefix::H263) return (b & 0xFC) == 0x80;
    else return b == 0x01 || (b & 0xFC) == 0x80;
}

template <Prefix P>
inline bool registerMatches(uint32_t reg) {
    if constexpr (P == Prefix::MPEG4) return isMPEG4Prefix(reg);
    else if constexpr (P == Prefix::H263) return isH263StartCode(reg);
    else return isMPEG4Prefix(reg) || isH263StartCode(reg);
}

// Stores the 16 bytes at p to q; returns their zero pairs: bit t set where
// p[t] and p[t + 1] are both zero.
inline uint32_t copyZeroPairs(const uint8_t* p, uint8_t* q) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), a);
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, b), _mm_setzero_si128())));
}

// The first zero pair of mask z (bit t: the pair at j + t) that the byte
// after it, inside data[0, size), makes a start code: true and `used` the
// count of bytes up to that byte.
template <Prefix P>
inline bool endOfFirstCode(const uint8_t* data, uint32_t size, uint32_t j, uint64_t z, uint32_t& used) {
    for (; z; z &= z - 1) {
        const uint32_t k = j + uint32_t(std::countr_zero(z)) + 2;
        if (k < size && endsPrefix<P>(data[k])) {
            used = k + 1;
            return true;
        }
    }
    return false;
}

// The input is read this far ahead of the scan (it comes from the host's
// buffer, seldom in the cache).
constexpr uint32_t kReadAhead = 1024;

// Copies the bytes of data[0, size) up to and including the first one that,
// with the bytes before it (the shift register's for the first two), ends a
// start code to dst, and returns their count (size when no byte does).
// `reg` becomes the shift register after those bytes. Reads nothing outside
// data[0, size) (the bytes up to data + readable are only asked for ahead);
// may write dst[used, size) too (the room the caller made).
template <Prefix P>
uint32_t copyToPrefixEnd(const uint8_t* data, uint32_t size, uint32_t readable, uint8_t* dst, uint32_t& reg,
                         bool& found) {
    found = false;
    uint32_t used = size;
    // Codes that end in the first two bytes involve the register.
    uint32_t r = reg;
    const uint32_t head = size < 2 ? size : 2;
    for (uint32_t i = 0; i < head; ++i) {
        r = (r | data[i]) << 8;
        if (registerMatches<P>(r)) {
            found = true;
            used = i + 1;
            break;
        }
    }
    if (found) {
        std::memcpy(dst, data, used);
        reg = r;
        return used;
    }
    // Codes that lie in the data: 00 00 at j, j + 1, the end byte at j + 2.
    // The bytes are copied and tested for zero pairs 64 and then 16 at a
    // time; a zero pair is rare in coded data, so the end byte is looked at
    // only then.
    uint32_t j = 0, copied = 0;
    for (; j + 65 <= size; j += 64) {
        if (j + kReadAhead < readable) _mm_prefetch(reinterpret_cast<const char*>(data + j + kReadAhead), _MM_HINT_T0);
        const uint64_t z = uint64_t(copyZeroPairs(data + j, dst + j)) |
                           uint64_t(copyZeroPairs(data + j + 16, dst + j + 16)) << 16 |
                           uint64_t(copyZeroPairs(data + j + 32, dst + j + 32)) << 32 |
                           uint64_t(copyZeroPairs(data + j + 48, dst + j + 48)) << 48;
        copied = j + 64;
        if (z && (found = endOfFirstCode<P>(data, size, j, z, used))) break;
    }
    for (; !found && j + 17 <= size; j += 16) {
        const uint32_t z = copyZeroPairs(data + j, dst + j);
        copied = j + 16;
        if (z) found = endOfFirstCode<P>(data, size, j, z, used);
    }
    for (; !found && j + 2 < size; ++j) {
        if (data[j] == 0 && data[j + 1] == 0 && endsPrefix<P>(data[j + 2])) {
            found = true;
            used = j + 3;
        }
    }
    if (used > copied) std::memcpy(dst + copied, data + copied, used - copied);
    // The register after the last (up to) three bytes taken; with three or
    // more its earlier contents are shifted out.
    for (uint32_t i = used >= 3 ? used - 3 : 0; i < used; ++i) reg = (reg | data[i]) << 8;
    return used;
}

}  // namespace

bool UnitScanner::scanForUnitStart(const uint8_t* data, uint32_t size, uint32_t readable, uint32_t& consumed) {
    uint32_t reg = buffer.shiftRegister;
    bool found = false;
    uint8_t* w = buffer.writePtr;
    const uint32_t used = copyToPrefixEnd<Prefix::Either>(data, size, readable, w, reg, found);
    w += used;
    if (found) {
        const bool mpeg4 = isMPEG4Prefix(reg);
        shortHeader = mpeg4 ? 0 : 1;
        streamMode = mpeg4 ? STREAM_MODE_MPEG4 : STREAM_MODE_H263;
        buffer.unitStart = w - 3;
    }
    buffer.writePtr = w;
    buffer.shiftRegister = reg;
    consumed = used;
    return found;
}

bool UnitScanner::scanUnitBody(const uint8_t* data, uint32_t size, uint32_t readable, uint32_t& consumed) {
    uint32_t reg = buffer.shiftRegister;
    bool found = false;
    uint8_t* w = buffer.writePtr;
    const uint32_t used = streamMode == STREAM_MODE_MPEG4
                              ? copyToPrefixEnd<Prefix::MPEG4>(data, size, readable, w, reg, found)
                              : copyToPrefixEnd<Prefix::H263>(data, size, readable, w, reg, found);
    buffer.writePtr = w + used;
    buffer.shiftRegister = reg;
    consumed = used;
    return found;
}

// Runs one of the two scans over the data in steps, with a room check before
// each. Unit when the scan found its start code, More when the data ran out,
// Stalled when the buffer could not take a step.
UnitScanner::ScanResult UnitScanner::scanSteps(const uint8_t* data, uint32_t size, uint32_t& consumed,
                                               UnitSink& sink, bool body) {
    uint32_t pos = 0;
    while (pos < size) {
        const uint32_t step = std::min(size - pos, UNIT_SCAN_STEP);
        if (!makeRoom(step)) {
            sink.memoryExhausted();
            consumed = pos;
            return ScanResult::Stalled;
        }
        uint32_t used = 0;
        const bool found = body ? scanUnitBody(data + pos, step, size - pos, used)
                                : scanForUnitStart(data + pos, step, size - pos, used);
        pos += used;
        if (found) {
            consumed = pos;
            return ScanResult::Unit;
        }
    }
    consumed = pos;
    return ScanResult::More;
}

UnitScanner::ScanResult UnitScanner::scanUnit(const uint8_t* data, uint32_t size, uint32_t& consumed,
                                              UnitSink& sink) {
    static const uint8_t kMPEG4Flush[3] = {0x00, 0x00, 0x01};
    static const uint8_t kH263Flush[3] = {0x00, 0x00, 0x80};
    consumed = 0;
    const bool flush = !data && size == 0;
    if (flush) {
        data = streamMode == STREAM_MODE_MPEG4 ? kMPEG4Flush : kH263Flush;
        size = 3;
    }
    sink.dropOutputFrame();
    if (!buffer.base && !growUnitBuffer(alloc, buffer, UNIT_BUFFER_FIRST_SIZE)) {
        sink.memoryExhausted();
        return ScanResult::Stalled;
    }

    ScanResult result;
    if (!unitOpen) {
        result = scanSteps(data, size, consumed, sink, false);
        if (result == ScanResult::Unit) {
            if (streamMode == STREAM_MODE_H263) {
                startCodeValue = int32_t((buffer.shiftRegister >> 8) & 0xFFFFFF);
                sink.attachPendingUserData();
            }
            buffer.writePtr -= 3;
            unitOpen = 1;
            result = ScanResult::More;
        }
    } else if (streamMode == STREAM_MODE_MPEG4 && startCodeValue == -1) {
        // The start-code value byte: neither copied nor passed through the
        // shift register.
        startCodeValue = data[0];
        if (startCodeValue == 0xB6) sink.attachPendingUserData();
        consumed = 1;
        result = ScanResult::More;
    } else {
        if (streamMode == STREAM_MODE_H263 && startCodeValue != -1) {
            // The unit begins with its own picture start code.
            if (!makeRoom(3)) {
                sink.memoryExhausted();
                return ScanResult::Stalled;
            }
            uint8_t* w = buffer.writePtr;
            w[0] = uint8_t(startCodeValue >> 16);
            w[1] = uint8_t(startCodeValue >> 8);
            w[2] = uint8_t(startCodeValue);
            buffer.writePtr = w + 3;
            startCodeValue = -1;
        }
        result = scanSteps(data, size, consumed, sink, true);
        if (result == ScanResult::Unit) {
            if (streamMode == STREAM_MODE_H263)
                startCodeValue = int32_t((buffer.shiftRegister >> 8) & 0xFFFFFF);
            if (flush) unitOpen = 0;
        }
    }
    zeroSlack();
    return result;
}

InputUnit UnitScanner::currentUnit() const {
    return {buffer.unitStart, uint32_t(buffer.writePtr - buffer.unitStart), startCodeValue,
            streamMode == STREAM_MODE_H263};
}

void UnitScanner::finishUnit() {
    // Nothing of the next unit is in the buffer yet: it starts again at the
    // base, whose lines the last unit left in the cache.
    buffer.unitStart = buffer.writePtr = buffer.base;
    if (streamMode == STREAM_MODE_MPEG4) startCodeValue = -1;
}

void UnitScanner::clearInput() {
    unitOpen = 0;
    streamMode = STREAM_MODE_NONE;
    shortHeader = 0;
    startCodeValue = -1;
}

uint32_t UnitScanner::feed(const uint8_t* data, uint32_t size, UnitSink& sink) {
    uint32_t consumed = 0;
    if (!data || size == 0) {
        if (scanUnit(nullptr, 0, consumed, sink) == ScanResult::Unit) {
            sink.decodeUnit(currentUnit());
            finishUnit();
        }
        if (sink.checkOutput()) return 1;
        sink.markEndOfStream();
        return sink.checkOutput() ? 1 : 0;
    }
    if (sink.checkOutput()) return 0;
    uint32_t pos = 0;
    while (pos < size) {
        const ScanResult r = scanUnit(data + pos, size - pos, consumed, sink);
        pos += consumed;
        if (r == ScanResult::Stalled) break;
        if (r == ScanResult::Unit) {
            const bool picture = sink.decodeUnit(currentUnit());
            finishUnit();
            if (sink.checkOutput() || picture) break;
        }
    }
    return pos;
}

}  // namespace m4v
