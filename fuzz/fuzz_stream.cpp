// libFuzzer target over the public interface: one input drives one stream
// (layout of the input: fuzz_harness.h). Built with -DM4VDEC_FUZZ=ON by
// clang; fuzz/run_fuzz.sh builds and runs it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    m4v::fuzzing::StreamRun run(data, size);
    if (const char* problem = run.run()) {
        std::fprintf(stderr, "fuzz_stream: %s\n", problem);
        std::abort();
    }
    return 0;
}
