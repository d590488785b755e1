#include "decoder/bitstream/vlc_tables.h"

#include <cstring>

#include "platform/threads.h"

namespace m4v {

constinit GlobalTables g_globalTables;
constinit VLCLookupTable* g_globalTablePtrs[7] = {};
constinit int32_t g_globalTableRefCount = 0;

namespace {

constexpr VLCLookupTable* GlobalTables::*kTableMembers[VLC_TABLE_COUNT] = {
    &GlobalTables::vlcTCOEFInter, &GlobalTables::vlcTCOEFIntra, &GlobalTables::vlcRVLCInter,
    &GlobalTables::vlcRVLCIntra,  &GlobalTables::vlcMVD,        &GlobalTables::vlcMCBPCIntra,
    &GlobalTables::vlcMCBPCInter, &GlobalTables::vlcCBPY4,      &GlobalTables::vlcCBPY1,
    &GlobalTables::vlcCBPY2,      &GlobalTables::vlcCBPY3,      &GlobalTables::vlcDCSizeLuma,
    &GlobalTables::vlcDCSizeChroma, &GlobalTables::vlcBMBType,  &GlobalTables::vlcDMVLength,
    &GlobalTables::vlcBABType0,   &GlobalTables::vlcBABType1,   &GlobalTables::vlcBABType2,
    &GlobalTables::vlcBABType3,   &GlobalTables::vlcBABType4,   &GlobalTables::vlcBABType5,
    &GlobalTables::vlcBABType6,   &GlobalTables::vlcShapeMVD,   &GlobalTables::vlcShapeMVDNonZero,
    &GlobalTables::vlcUUI,        &GlobalTables::vlcBCI,        &GlobalTables::vlcIntraMode,
};

constexpr uint32_t kFirstBABTable = 15;

}  // namespace

VLCLookupTable*& GlobalTables::table(uint32_t index) { return this->*kTableMembers[index]; }

void initGlobalTablePtrs() {
    for (uint32_t i = 0; i < 7; ++i) g_globalTablePtrs[i] = g_globalTables.table(kFirstBABTable + i);
}

void buildVLCTable(const AllocatorPair& alloc, VLCLookupTable*& dest, const VLCSourceTable* source,
                   uint32_t maxBits, uint32_t& unitError) {
    const uint32_t size = 1u << maxBits;
    dest = static_cast<VLCLookupTable*>(allocAligned(alloc.mallocFn, size * sizeof(VLCLookupTable), 16));
    if (!dest) {
        unitError = 254;
        return;
    }
    std::memset(dest, 0xFF, size * sizeof(VLCLookupTable));
    for (const VLCSourceEntry* e = source; e->code; ++e) {
        const uint32_t len = uint32_t(std::strlen(e->code));
        uint32_t v = 0;
        for (uint32_t i = 0; i < len; ++i) v = (v << 1) | uint32_t(e->code[i] == '1');
        const uint32_t span = 1u << (maxBits - len);
        for (uint32_t i = 0; i < span; ++i) dest[v * span + i] = {uint8_t(e->symbol), uint8_t(len)};
    }
    for (uint32_t i = 0; i < size; ++i)
        if (dest[i].symbol == VLC_INVALID && dest[i].length == 0xFF) dest[i].length = 0;
}

uint32_t initGlobalTables(const AllocatorPair& alloc, uint32_t& globalTablesRef, uint32_t& unitError) {
    if (++globalTablesRef != 1) return RESULT_OK;
    g_globalLock.lock();
    if (g_globalTableRefCount == 0) {
        g_globalTables.babTypeTables = g_globalTablePtrs;
        g_globalTables.babTypeMaxBits = vlcBABTypeBits;
        g_globalTables.freeFn = alloc.freeFn;
        for (uint32_t i = 0; i < VLC_TABLE_COUNT; ++i)
            buildVLCTable(alloc, g_globalTables.table(i), g_vlcCatalogue[i].source, g_vlcCatalogue[i].maxBits,
                          unitError);
        initGlobalTablePtrs();
        traceMessage("Global Tables Initialized");
    }
    ++g_globalTableRefCount;
    bool complete = g_globalTables.babTypeTables && g_globalTables.babTypeMaxBits;
    for (uint32_t i = 0; i < VLC_TABLE_COUNT; ++i) complete = complete && g_globalTables.table(i);
    g_globalLock.unlock();
    if (!complete) {
        traceMessage("Global Tables havn't been initialized !!!");
        return RESULT_OUT_OF_MEMORY;
    }
    return RESULT_OK;
}

uint32_t releaseGlobalTables(uint32_t& globalTablesRef) {
    if (globalTablesRef == 0) return RESULT_OK;
    if (globalTablesRef-- != 1) return RESULT_OK;
    g_globalLock.lock();
    if (--g_globalTableRefCount < 1) {
        for (uint32_t i = 0; i < VLC_TABLE_COUNT; ++i) {
            VLCLookupTable*& t = g_globalTables.table(i);
            if (t && g_globalTables.freeFn) freeAligned(g_globalTables.freeFn, t);
            t = nullptr;
        }
        initGlobalTablePtrs();
        traceMessage("Global Tables Realesed");
    }
    g_globalLock.unlock();
    return RESULT_OK;
}

}  // namespace m4v
