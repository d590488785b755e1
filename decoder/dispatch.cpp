// Stand-in until the header parsers land: units are consumed unread.
#include "decoder/dispatch.h"

namespace m4v {

uint32_t decodeUnit(CVideoObjectDecoder&, const InputUnit&) { return 0; }

}  // namespace m4v
