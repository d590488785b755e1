// The decoder's own information records, filled by the header parsers and
// copied into every picture's information block.
#pragma once
#include <cstdint>

namespace m4v {

// Fields of the accepted video object layer header.
struct SequenceInfo {
    uint8_t valid = 0;
    // The header parsers add the layer's fields here.
};

// Fields of the accepted VOP header.
struct VOPInfo {
    uint8_t valid = 0;
    uint32_t duration = 0;  // 0 in the decoder; the picture's copy gets its duration
};

// Fields of the last group-of-VOP header.
struct GOVInfo {
    uint8_t valid = 0;
};

// Fields of the last short-header (H.263) picture header.
struct H263Info {
    uint8_t valid = 0;
};

}  // namespace m4v
