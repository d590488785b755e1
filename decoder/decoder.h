// The decoder object: one per stream.
#pragma once
#include <cstdint>

#include "decoder/bitstream/bit_reader.h"
#include "decoder/headers/info_records.h"
#include "decoder/headers/layer_state.h"
#include "decoder/memory/frame.h"
#include "decoder/memory/memory.h"
#include "decoder/unit_buffer.h"
#include "dsp/dsp_slots.h"
#include "macroblock/mb_records.h"
#include "platform/cpu.h"

struct PictureDesc;

namespace m4v {

struct GlobalTables;
struct ColorConverter;

constexpr uint32_t ERROR_OUT_OF_MEMORY = 0x100000;  // errorFlags: memory exhausted
constexpr uint32_t UNIT_ERROR_SYNTAX = 1;
constexpr uint32_t UNIT_ERROR_TABLES = 254;
constexpr int POOL_SIZE = 5;

// The base of the decoder object: allocator pair, layer and picture state,
// macroblock-layer state and work buffers.
class CVideoObject {
public:
    CVideoObject(MallocFn m, FreeFn f);
    virtual ~CVideoObject();
    virtual void reserved1() {}
    virtual int reserved2() { return 0; }

    CVideoObject(const CVideoObject&) = delete;
    CVideoObject& operator=(const CVideoObject&) = delete;

    // errors
    uint32_t errorFlags = 0;
    // layer size
    int32_t layerWidth = 0, layerHeight = 0, prevWidth = 0, prevHeight = 0;
    // unit error: 0 none, 1 syntax error, 254 shared tables failed
    uint32_t unitError = 0;
    // allocation
    AllocatorPair alloc;
    // layer and picture state
    VOLState vol;
    VOPState vop;
    // saved state, restored when a layer or short header is rejected
    VOLState savedVol;
    VOPState savedVop;
    // timing
    uint32_t timestamp = 0;
    uint32_t mbCount = 0;
    uint32_t timeIncrementBits = 0;
    int64_t moduloSeconds[2] = {0, 0};
    // sprite mode word
    uint32_t spriteMode = 4;
};

// The decoder: input units, bit reader, picture pool and references,
// numbering, options, information records, kernel slots and converter.
class CVideoObjectDecoder : public CVideoObject {
public:
    CVideoObjectDecoder(MallocFn m, FreeFn f);
    ~CVideoObjectDecoder() override;

    // Frees the object through the free function it holds.
    static void freeSelf(CVideoObjectDecoder* d);

    // kernel slots
    DSPSlots dsp;
    CPUFeatureWord cpuFlags = 0;

    // input
    UnitBuffer units;
    BitReader bits;
    uint32_t unitOpen = 0;
    int32_t startCodeValue = -1;

    // pool and references
    CVideoFrame* framePool[POOL_SIZE] = {};
    uint32_t framePoolCount = 0;
    CVideoFrame* currentFrame = nullptr;
    CVideoFrame* outputFrame = nullptr;
    CVideoFrame* forwardRef = nullptr;
    CVideoFrame* backwardRef = nullptr;
    int32_t displayCounter = -1;
    int32_t decodeCounter = -1;
    int32_t maxDisplayNumber = -1;
    uint32_t lastVOPType = 0;

    // output order
    uint32_t endOfStream = 0;
    uint32_t lastDuration = 1;
    uint32_t deliveredCount = 0;
    uint32_t secondCounter = 0;

    // layer changes
    uint8_t sizeChanged = 0;
    uint32_t streamEvents = 0;

    // options
    int32_t brightness = 128;
    int32_t contrast = 128;
    uint32_t deinterlaceMode = 0;
    uint32_t continueAfterErrors = 0;
    uint32_t skipMode = 0;
    uint32_t reservedSetting = 100;
    uint32_t postFilter = 0;
    uint32_t idctChoice = 0;
    uint32_t outputOrder = 1;
    uint32_t skipCurrent = 0;

    // platform
    ColorConverter* colorConverter = nullptr;
    GlobalTables* tables = nullptr;

    // stream information
    int64_t govTimeBase[2] = {-1, -1};
    uint32_t streamMode = 0;
    uint8_t* userDataBuffer = nullptr;
    uint32_t userDataCapacity = 256;
    uint32_t userDataLength = 0;
    uint32_t userDataLastStartCode = 0;
    uint8_t* pendingUserData = nullptr;
    uint64_t pendingUserDataLength = 0, pendingUserDataCapacity = 0;
    uint8_t* attachedUserData = nullptr;
    uint64_t attachedUserDataLength = 0, attachedUserDataCapacity = 0;
    VOPInfo vopInfo;
    SequenceInfo sequenceInfo;
    GOVInfo govInfo;
    uint16_t govProfileWord = 0;
    H263Info h263Info;
    int64_t h263Time[3] = {0, -1, 0};

    // quantiser matrices (64 16-bit values each, 16-byte aligned)
    uint16_t* intraQuantMatrix = nullptr;
    uint16_t* nonIntraQuantMatrix = nullptr;
    uint8_t* scratch64 = nullptr;

    // delivery
    uint32_t counterOverlay = 0;
    uint32_t powersOfTen[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    int32_t brightnessOffset = 0;
    double contrastFactor = 1.0;
    uint32_t outputFourCC = 0x32315659;  // "YV12"
    PictureDesc* hostPictureDesc = nullptr;

    // decode flags
    uint32_t waitForKeyFrame = 1;
    uint32_t frameStoreReady = 0;
    uint32_t volKnown = 0;

    // H.263
    uint32_t shortHeader = 0;

    // --- macroblock layer (macroblock/) ---
    // intra-prediction rows: cells of the previous and of the current row
    ACDCPredictorRow aboveRow;
    ACDCPredictorRow currentRow;
    // the coefficient block handed to the transform slots: 64 values at a
    // 32-byte boundary inside the storage (the object itself is only
    // as aligned as its allocator makes it)
    int16_t coeffBlockStorage[64 + 16] = {};
    int16_t* coeffBlock() {
        return reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(coeffBlockStorage) + 31) & ~uintptr_t(31));
    }
    // VOP bodies run since construction
    uint32_t vopCount = 0;
    // first macroblock of the current video packet
    uint32_t packetFirstMB = 0;
    // GOB counter of the short-header P-picture loops
    uint32_t gobNumber = 0;
    // --- end macroblock layer ---
};

// Creates a decoder with the allocator pair the resource callback gives (or
// the standard library's). `settings` is the stream's settings cache (ten
// 32-bit words). Null on failure.
using ResourceFn = void* (*)(const char* name);
CVideoObjectDecoder* createDecoder(const uint32_t* settings, ResourceFn resource);
// The same with a given feature word instead of the processor's (tests).
CVideoObjectDecoder* createDecoderWithFeatures(const uint32_t* settings, ResourceFn resource, CPUFeatureWord features);
uint32_t destroyDecoder(CVideoObjectDecoder* d);
uint32_t initDecoder(CVideoObjectDecoder* d);
void clearInput(CVideoObjectDecoder* d);
void resetDecoder(CVideoObjectDecoder* d);

// The allocator pair a resource callback gives, with the standard library's
// functions standing in for missing answers.
AllocatorPair allocatorFromResource(ResourceFn resource);

}  // namespace m4v
