// The decoder object: one per stream.
#pragma once
#include <cstdint>

#include "decoder/bitstream/bit_context.h"
#include "decoder/bitstream/bit_reader.h"
#include "decoder/headers/header_state.h"
#include "decoder/memory/frame.h"
#include "decoder/memory/frame_store.h"
#include "decoder/memory/memory.h"
#include "decoder/output.h"
#include "decoder/pool.h"
#include "decoder/unit_buffer.h"
#include "dsp/dsp_slots.h"
#include "macroblock/mb_records.h"
#include "macroblock/mb_state.h"
#include "platform/cpu.h"
#include "shape/shape_state.h"

struct PictureDesc;

namespace m4v {

struct GlobalTables;
namespace cc {
struct ColorConverter;
}

constexpr uint32_t ERROR_OUT_OF_MEMORY = 0x100000;  // errorFlags: memory exhausted

// The base of the decoder object: allocator pair, errors, the layer and
// picture state of the headers and the frame store.
class CVideoObject : public LayerHeaderState, public FrameStoreState {
public:
    CVideoObject(MallocFn m, FreeFn f);
    virtual ~CVideoObject();
    virtual void reserved1() {}
    virtual int reserved2() { return 0; }

    CVideoObject(const CVideoObject&) = delete;
    CVideoObject& operator=(const CVideoObject&) = delete;

    // errors
    uint32_t errorFlags = 0;
    // unit error: 0 none, 1 syntax error, 254 shared tables failed
    uint32_t unitError = 0;
    // allocation
    AllocatorPair alloc;
};

// The decoder: kernel slots, input units and bit reader, options, platform
// and decode flags, and as its parts the state each layer owns (the headers'
// stream state, the picture pool, the output, the macroblock layer, shape).
class CVideoObjectDecoder : public CVideoObject,
                            public StreamHeaderState,
                            public PictureStore,
                            public OutputState,
                            public MacroblockState {
public:
    CVideoObjectDecoder(MallocFn m, FreeFn f);
    ~CVideoObjectDecoder() override;

    // Frees the object through the free function it holds.
    static void freeSelf(CVideoObjectDecoder* d);

    // kernel slots
    DSPSlots dsp;
    CPUFeatureWord cpuFlags = 0;

    // input: the unit scanner owns the stream mode and the open unit; the
    // names below are the decoder's view of them
    UnitScanner units;
    BitReader bits;
    uint32_t& unitOpen = units.unitOpen;
    int32_t& startCodeValue = units.startCodeValue;
    uint32_t& streamMode = units.streamMode;
    uint32_t& shortHeader = units.shortHeader;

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
    cc::ColorConverter* colorConverter = nullptr;
    GlobalTables* tables = nullptr;
    uint32_t globalTablesRef = 0;  // this decoder's share of the shared tables
    uint8_t* scratch64 = nullptr;

    // decode flags
    uint32_t waitForKeyFrame = 1;
    uint32_t frameStoreReady = 0;
    uint32_t volKnown = 0;

    // binary shape of layers with shape (shape/)
    ShapeState shape;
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
