// Input units: the growable buffer that holds the current start-code unit,
// and the scanner that cuts the fed bytes into MPEG-4 and H.263 units.
#pragma once
#include <cstdint>

#include "decoder/memory/memory.h"

namespace m4v {

constexpr uint64_t UNIT_BUFFER_FIRST_SIZE = 0x40000;
constexpr uint64_t UNIT_BUFFER_GROWTH = 0x20000;
constexpr uint64_t UNIT_BUFFER_LIMIT = 0xFA0000;  // 16384000 bytes
// Zero bytes kept behind the write pointer (inside the allocation, which is
// the capacity plus this much), so word loads at the end of a unit stay in
// the block and see zeros.
constexpr uint32_t UNIT_BUFFER_SLACK = 16;
// The feed scans at most this many bytes per room check.
constexpr uint32_t UNIT_SCAN_STEP = 0x10000;

struct UnitBuffer {
    uint8_t* base = nullptr;       // 16-byte aligned
    uint64_t capacity = 0;
    uint64_t limit = 0;
    uint8_t* unitStart = nullptr;  // first byte of the open unit
    uint8_t* writePtr = nullptr;   // where the next input byte goes
    // every copied byte passes through it as (register | byte) << 8, so it
    // holds the last three bytes in its upper 24 bits
    uint32_t shiftRegister = 0;
};

// Allocates the buffer (when there is none) or moves it into a larger block.
// 1 on success; 0 on an allocation failure or a capacity above the limit,
// the buffer then being left as it was.
uint32_t growUnitBuffer(const AllocatorPair& alloc, UnitBuffer& b, uint64_t newCapacity);
// Moves the open unit to the base; 1 if it moved, 0 if it already started there.
uint32_t compactUnitBuffer(UnitBuffer& b);
// Frees the block (when the free function is set) and clears the buffer.
void releaseUnitBuffer(FreeFn freeFn, UnitBuffer& b);

// streamMode values.
constexpr uint32_t STREAM_MODE_NONE = 0;   // no start code since the last reset
constexpr uint32_t STREAM_MODE_MPEG4 = 1;
constexpr uint32_t STREAM_MODE_H263 = 2;

// One complete unit in the buffer. An MPEG-4 unit runs from the byte after
// its start-code value to the end of the next start-code prefix (included);
// an H.263 unit from its own picture start code to the end of the next one.
struct InputUnit {
    const uint8_t* data;
    uint32_t length;
    // MPEG-4: the start-code value of the unit; H.263: the three bytes of the
    // picture start code that closed it (they open the next unit)
    int32_t startCodeValue;
    bool h263;
};

// What the feed loop needs from the decoder.
class UnitSink {
public:
    // Drops the reference of the picture handed out last (every scan).
    virtual void dropOutputFrame() = 0;
    // A VOP or an H.263 picture unit has just been opened.
    virtual void attachPendingUserData() = 0;
    // Decodes one unit; true when a picture went through decoding. The unit
    // is consumed by the scanner afterwards, whatever this does.
    virtual bool decodeUnit(const InputUnit& unit) = 0;
    // The state flags report something (a released picture, or in
    // header-only mode a known sequence header).
    virtual bool checkOutput() = 0;
    // A flush found nothing more to report: the end of the stream.
    virtual void markEndOfStream() = 0;
    // The unit buffer could not be allocated or grown (the decoder sets its
    // memory-exhausted bit); the feed call returns at once.
    virtual void memoryExhausted() = 0;

protected:
    ~UnitSink() = default;
};

class UnitScanner {
public:
    enum class ScanResult { More, Unit, Stalled };

    // The buffer is taken and freed through `alloc`, which must be set before
    // the first feed.
    explicit UnitScanner(const AllocatorPair& alloc = {}) : alloc(alloc) {}
    ~UnitScanner() { releaseUnitBuffer(alloc.freeFn, buffer); }
    UnitScanner(const UnitScanner&) = delete;
    UnitScanner& operator=(const UnitScanner&) = delete;

    // The feed call: bytes consumed, or for a flush (null data or size 0)
    // 1 when something was reported and 0 otherwise. Returns after at most one
    // decoded picture, when the sink reports output, or when the buffer
    // cannot take more input.
    uint32_t feed(const uint8_t* data, uint32_t size, UnitSink& sink);
    // One scanning step of the feed: moves bytes into the buffer. Null data
    // with size 0 scans a synthetic start code instead (a flush).
    ScanResult scanUnit(const uint8_t* data, uint32_t size, uint32_t& consumed, UnitSink& sink);
    // The complete unit after scanUnit returned Unit.
    InputUnit currentUnit() const;
    // Consumes the complete unit: the next one starts at the buffer's base.
    void finishUnit();
    // The input part of a decoder reset: no open unit, no mode. The buffer,
    // its contents and its shift register stay.
    void clearInput();

    AllocatorPair alloc;
    UnitBuffer buffer;
    uint32_t unitOpen = 0;
    uint32_t streamMode = STREAM_MODE_NONE;
    uint32_t shortHeader = 0;
    int32_t startCodeValue = -1;

private:
    bool makeRoom(uint64_t bytes);
    // Scan data[0, size) of the readable bytes at data.
    bool scanForUnitStart(const uint8_t* data, uint32_t size, uint32_t readable, uint32_t& consumed);
    bool scanUnitBody(const uint8_t* data, uint32_t size, uint32_t readable, uint32_t& consumed);
    ScanResult scanSteps(const uint8_t* data, uint32_t size, uint32_t& consumed, UnitSink& sink, bool body);
    void zeroSlack();
};

}  // namespace m4v
