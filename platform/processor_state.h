// Preservation of processor state around the host's calls into the library.
#pragma once

namespace m4v {

struct ProcessorState {};

// On 64-bit Windows the vector registers xmm6 to xmm15 are callee-saved and
// the SIMD kernels do not preserve them; the System V calling convention used
// here makes every vector register caller-saved, so there is nothing to keep.
inline void saveProcessorState(ProcessorState*) {}
inline void restoreProcessorState(const ProcessorState*) {}

}  // namespace m4v
