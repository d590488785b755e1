// A test-only rewriter of data-partitioned MPEG-4 elementary streams.
//
// Its main use is to write reversible-VLC streams, which no common encoder
// makes: the texture of every I- and P-VOP (coded with the ordinary VLC) is
// coded again with the reversible VLC and reversible_vlc is set in the layer
// header. Everything else (headers, first partitions, markers, the headers
// of the second partitions, B-VOPs) is copied bit for bit; the stuffing
// before each resync marker and start code is written anew.
//
// It can also write the same macroblocks without data partitioning (the
// macroblock syntax of ordinary VOPs, same packets, same codes), put
// macroblock stuffing into the first partitions, and switch overlapped
// motion compensation on in the layer header: streams that the decoder must
// decode exactly as it decodes the source.
//
// The reversible-VLC table here is kept apart from the decoder's on purpose:
// it is written in the layout of the standard's table (one row per code,
// with the intra and the inter meaning), so that streams made with it check
// the decoder's table against another decoder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace m4v::test {

struct RVLCEventMeaning {
    uint8_t last, run, level;
};

// One code of the reversible-VLC table: the code without its sign bit and
// what it means in intra and in inter blocks.
struct RVLCTableRow {
    const char* code;
    RVLCEventMeaning intra, inter;
};
constexpr int RVLC_TABLE_ROWS = 169;
extern const RVLCTableRow kRVLCTable[RVLC_TABLE_ROWS];

// One event of a block: `value` is the signed level.
struct TextureEvent {
    uint32_t last, run;
    int32_t value;
};

// Where a block is.
struct BlockPlace {
    uint32_t vop;     // VOP count in the stream, from 0 (all coding types)
    uint32_t mb;      // macroblock number
    int block;        // 1..6
    bool intra;       // intra block (intra events and meanings)
    int start;        // scan index of the first event (1 after a separate DC)
    uint32_t packet;  // video packet in the VOP, from 0
};

enum class TextureCoding {
    Reversible,  // data-partitioned, texture in reversible VLC (reversible_vlc set)
    Combined,    // not data-partitioned: the ordinary macroblock syntax, texture bits copied
};

struct RVLCWriterOptions {
    TextureCoding coding = TextureCoding::Reversible;
    // May change the events of a coded block (they must stay a valid block:
    // at least one event, the last one with last = 1, inside 64 positions).
    // Reversible coding only.
    std::function<void(const BlockPlace&, std::vector<TextureEvent>&)> editBlock;
    // True when the event is to be written with the escape even though the
    // table has a code for it.
    std::function<bool(const BlockPlace&, const TextureEvent&)> escape;
    // A code (without the sign bit) to write for the event instead of the
    // table's; null for the table's or the escape.
    std::function<const char*(const BlockPlace&, const TextureEvent&)> code;
    // Macroblock stuffing codes to put in front of macroblock `mb` of VOP
    // `vop` in its first partition (data-partitioned output only).
    std::function<uint32_t(uint32_t vop, uint32_t mb)> stuffing;
    // Writes intra_dc_vlc_thr 7 (in the VOP headers and the header
    // extensions of the packets), so that the DC of every intra block is coded
    // as its first event; blocks whose only coefficient is the DC become
    // coded. Reversible coding of a source whose DC values are apart.
    bool dcWithAC = false;
    // Clears every ac_pred_flag (the events then stand for themselves).
    bool clearACPrediction = false;
    // Writes obmc_disable 0 in the layer header.
    bool enableOBMC = false;
};

struct RVLCWriterStats {
    uint32_t vops = 0, packets = 0, blocks = 0, tableEvents = 0, escapes = 0, stuffing = 0;
    // per packet of the I- and P-VOPs: VOP number, coding type, first macroblock
    struct Packet {
        uint32_t vop, type, firstMB;
    };
    std::vector<Packet> packetList;
    // table row (0..168) -> times written, for intra and for inter blocks
    std::vector<uint32_t> intraRowUse = std::vector<uint32_t>(RVLC_TABLE_ROWS);
    std::vector<uint32_t> interRowUse = std::vector<uint32_t>(RVLC_TABLE_ROWS);
};

// Rewrites `in`. Returns false with `error` set when the stream is not a
// rectangular, progressive, data-partitioned MPEG-4 stream without
// reversible VLC that the writer understands.
bool writeRVLCStream(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, const RVLCWriterOptions& options,
                     std::string& error, RVLCWriterStats* stats = nullptr);

// The start-code units of a stream (each from its 00 00 01 to the next).
std::vector<std::vector<uint8_t>> splitUnits(const std::vector<uint8_t>& stream);

}  // namespace m4v::test
