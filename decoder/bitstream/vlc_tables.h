// The process-wide VLC lookup tables and the one-lookup decoder.
//
// Every code is decoded by peeking maxBits bits as an index into a table of
// 2^maxBits {symbol, length} entries. The 27 tables are built once per
// process from constant source tables, shared by all decoders, reference
// counted and guarded by g_globalLock. They are freed with the free function
// of the allocator that built them, which the table set keeps.
#pragma once
#include <cstdint>

#include "decoder/bitstream/bit_reader.h"
#include "decoder/memory/memory.h"

namespace m4v {

// One code of a source table: the symbol and the code as '0'/'1' characters,
// first bit first. A table ends with an entry whose code is null.
struct VLCSourceEntry {
    uint64_t symbol;
    const char* code;
};
using VLCSourceTable = VLCSourceEntry;

// One lookup entry. A table is addressed by a pointer to its first entry and
// holds 2^maxBits of them; the table does not know its maxBits.
struct VLCLookupTable {
    uint8_t symbol;  // 255: no code matches
    uint8_t length;  // bits to consume; 0 when no code matches
};

constexpr uint8_t VLC_INVALID = 255;

// maxBits of every table, by table name.
constexpr uint32_t vlcTCOEFInterBits = 12;
constexpr uint32_t vlcTCOEFIntraBits = 12;
constexpr uint32_t vlcRVLCInterBits = 15;
constexpr uint32_t vlcRVLCIntraBits = 15;
constexpr uint32_t vlcMVDBits = 13;
constexpr uint32_t vlcMCBPCIntraBits = 9;
constexpr uint32_t vlcMCBPCInterBits = 9;
constexpr uint32_t vlcCBPY4Bits = 6;
constexpr uint32_t vlcCBPY1Bits = 2;
constexpr uint32_t vlcCBPY2Bits = 4;
constexpr uint32_t vlcCBPY3Bits = 6;
constexpr uint32_t vlcDCSizeLumaBits = 11;
constexpr uint32_t vlcDCSizeChromaBits = 12;
constexpr uint32_t vlcBMBTypeBits = 4;
constexpr uint32_t vlcDMVLengthBits = 12;
constexpr uint32_t vlcShapeMVDBits = 17;
constexpr uint32_t vlcShapeMVDNonZeroBits = 16;
constexpr uint32_t vlcUUIBits = 2;
constexpr uint32_t vlcBCIBits = 2;
constexpr uint32_t vlcIntraModeBits = 2;
// maxBits of vlcBABType0 to vlcBABType6
constexpr uint8_t vlcBABTypeBits[7] = {7, 7, 6, 6, 6, 6, 7};

// Special symbols.
constexpr uint32_t VLC_TCOEF_ESCAPE = 102;   // vlcTCOEFInter / vlcTCOEFIntra
constexpr uint32_t VLC_RVLC_ESCAPE = 169;    // vlcRVLCInter / vlcRVLCIntra
constexpr uint32_t VLC_MVD_ZERO = 32;        // vlcMVD: symbol - 32 = difference
constexpr uint32_t VLC_MCBPC_INTRA_STUFFING = 8;
constexpr uint32_t VLC_MCBPC_INTER_STUFFING = 20;

constexpr uint32_t VLC_TABLE_COUNT = 27;

// The shared table set. The 27 pointers are in build order; index i of
// table(i) is the table's number in that order minus one.
struct GlobalTables {
    VLCLookupTable* vlcTCOEFInter = nullptr;       //  0
    VLCLookupTable* vlcTCOEFIntra = nullptr;       //  1
    VLCLookupTable* vlcRVLCInter = nullptr;        //  2
    VLCLookupTable* vlcRVLCIntra = nullptr;        //  3
    VLCLookupTable* vlcMVD = nullptr;              //  4
    VLCLookupTable* vlcMCBPCIntra = nullptr;       //  5
    VLCLookupTable* vlcMCBPCInter = nullptr;       //  6
    VLCLookupTable* vlcCBPY4 = nullptr;            //  7
    VLCLookupTable* vlcCBPY1 = nullptr;            //  8
    VLCLookupTable* vlcCBPY2 = nullptr;            //  9
    VLCLookupTable* vlcCBPY3 = nullptr;            // 10
    VLCLookupTable* vlcDCSizeLuma = nullptr;       // 11
    VLCLookupTable* vlcDCSizeChroma = nullptr;     // 12
    VLCLookupTable* vlcBMBType = nullptr;          // 13
    VLCLookupTable* vlcDMVLength = nullptr;        // 14
    VLCLookupTable* vlcBABType0 = nullptr;         // 15
    VLCLookupTable* vlcBABType1 = nullptr;         // 16
    VLCLookupTable* vlcBABType2 = nullptr;         // 17
    VLCLookupTable* vlcBABType3 = nullptr;         // 18
    VLCLookupTable* vlcBABType4 = nullptr;         // 19
    VLCLookupTable* vlcBABType5 = nullptr;         // 20
    VLCLookupTable* vlcBABType6 = nullptr;         // 21
    VLCLookupTable* vlcShapeMVD = nullptr;         // 22
    VLCLookupTable* vlcShapeMVDNonZero = nullptr;  // 23
    VLCLookupTable* vlcUUI = nullptr;              // 24
    VLCLookupTable* vlcBCI = nullptr;              // 25
    VLCLookupTable* vlcIntraMode = nullptr;        // 26

    // The bab_type tables by the co-located macroblock's bab_type, and their
    // maxBits; the shape decoder reaches them only through these two.
    VLCLookupTable** babTypeTables = nullptr;
    const uint8_t* babTypeMaxBits = nullptr;

    // The free function of the allocator that built the tables.
    FreeFn freeFn = nullptr;

    VLCLookupTable*& table(uint32_t index);
};

extern GlobalTables g_globalTables;
extern VLCLookupTable* g_globalTablePtrs[7];
extern int32_t g_globalTableRefCount;

// Copies the seven bab_type table pointers into g_globalTablePtrs. At load
// time the array is constant-initialised to the (null) pointers, so no
// initialiser has to run before a decoder can build the tables.
void initGlobalTablePtrs();

// Builds one table through the allocator. On an allocation failure `dest` is
// null and `unitError` becomes 254.
void buildVLCTable(const AllocatorPair& alloc, VLCLookupTable*& dest, const VLCSourceTable* source,
                   uint32_t maxBits, uint32_t& unitError);

// Takes a decoder's reference (`globalTablesRef` is the decoder's own count),
// building the tables with the decoder's allocator when it is the first in
// the process. 0, or 0x80004009 when a table is missing (the reference is
// still held and is dropped by releaseGlobalTables).
uint32_t initGlobalTables(const AllocatorPair& alloc, uint32_t& globalTablesRef, uint32_t& unitError);
// Drops a decoder's reference; the last one in the process frees the tables.
// Returns 0. A decoder that holds no reference changes nothing.
uint32_t releaseGlobalTables(uint32_t& globalTablesRef);

// Decodes one code: one lookup, the code's length consumed. No matching code:
// nothing is consumed, `unitError` becomes 1 and 255 is returned.
// The rest of decodeVLC once the entry of the bits ahead is known.
inline uint32_t takeVLCEntry(BitReader& r, VLCLookupTable e, uint32_t& unitError) {
    flushBits(r, e.length);
    if (e.symbol == VLC_INVALID) [[unlikely]] {
        unitError = 1;
        traceMessage("Invalid Huffman code !!!");
    }
    return e.symbol;
}

inline uint32_t decodeVLC(BitReader& r, const VLCLookupTable* table, uint32_t maxBits, uint32_t& unitError) {
    return takeVLCEntry(r, table[r.peek(maxBits)], unitError);
}

// The source tables in build order, with their maxBits (for the builder and
// for the checks of the tables).
struct VLCCatalogueEntry {
    const char* name;
    const VLCSourceTable* source;
    uint32_t maxBits;
};
extern const VLCCatalogueEntry g_vlcCatalogue[VLC_TABLE_COUNT];

}  // namespace m4v
