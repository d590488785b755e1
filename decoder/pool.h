// The picture pool, numbering and references.
#pragma once
#include "decoder/memory/frame.h"

namespace m4v {

// Drops one reference; at zero the picture is free for reuse (its state
// flags and user-data length are cleared). Null does nothing.
void dropReference(CVideoFrame* f);

}  // namespace m4v
