// libFuzzer target over the public interface: one input drives one stream
// (layout of the input: fuzz_harness.h). Built with -DM4VDEC_FUZZ=ON by
// clang; fuzz/run_fuzz.sh builds and runs it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_harness.h"

// One stream stays open for the whole run, as in a player, so the shared
// tables are built once instead of at every input (their building and its
// failures are covered by the interface tests).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static StreamInterface* keeper = open_mpeg4in_Video_stream();
    return keeper ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    m4v::fuzzing::StreamRun run(data, size);
    if (const char* problem = run.run()) {
        std::fprintf(stderr, "fuzz_stream: %s\n", problem);
        std::abort();
    }
    return 0;
}
