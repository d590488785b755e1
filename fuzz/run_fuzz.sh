#!/usr/bin/env bash
# Builds the stream fuzzer (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time, seeded from the
# committed streams (streams/, tests/data/), each behind a few control
# headers (fuzz/fuzz_harness.h describes the input layout).
#
#   fuzz/run_fuzz.sh [SECONDS]        default 120
#   FUZZ_BUILD_DIR=dir                build folder (default build-fuzz)
#   FUZZ_JOBS=n                       parallel fuzzing processes (default: up to 8)
#   fuzz/run_fuzz.sh --replay FILE... runs the given inputs once each
#
# Exits non-zero when the fuzzer finds a crash, a leak, a hang or a
# sanitizer report; the input is left in $FUZZ_BUILD_DIR/artifacts/. To keep
# it as a regression test, copy it to tests/data/fuzz-regressions/ with a name
# that says what it shows (tests/test_reliability_fuzz.cpp replays every file
# there).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=120
replay=()
if [ "${1:-}" = --replay ]; then
  shift
  replay=("$@")
elif [ $# -gt 0 ]; then
  seconds=$1
fi
jobs=${FUZZ_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}

if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null; then
  echo "run_fuzz.sh: clang++ cannot build a libFuzzer target (install clang and libclang-rt-dev)" >&2
  exit 1
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DM4VDEC_SANITIZE=ON -DM4VDEC_FUZZ=ON -DM4VDEC_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_stream >/dev/null

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ ${#replay[@]} -gt 0 ]; then
  exec "$dir/fuzz_stream" -timeout=60 "${replay[@]}"
fi

# Seeds: every committed stream behind three control headers. The first
# feeds in chunks of 4096, 16, whole and 3 bytes through the host allocator,
# takes every direct view and record, and runs twice with new memory filled
# differently (the results must agree); the second sends a settings block
# (display order, continue after errors, B-pictures skipped), starts in
# header-only mode, resets once, and feeds in chunks of 1, 200, 65536 and 33
# bytes; the third has the host allocator fail its 49th request.
seeds="$dir/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$dir/corpus" "$dir/artifacts"
control_a='\x31\x00\x80\x80\x00\x00\x03\x02\x05\x06\x01\x03\x09\x05\x00\x80'
control_b='\x7e\x05\x90\x70\x00\x00\x00\x0f\x04\x21\x0a\x0b\x0d\x02\x05\x00'
control_c='\xb1\x00\x80\x80\x30\x00\x03\x03\x03\x03\x06\x08\x09\x0c\x00\x01'
n=0
for f in streams/*.m4v streams/*.263 tests/data/*.m4v tests/data/*.263 tests/data/headers/*.m4v tests/data/headers/*.263; do
  [ -f "$f" ] || continue
  n=$((n + 1))
  { printf "$control_a"; cat "$f"; } >"$seeds/$n-a"
  { printf "$control_b"; cat "$f"; } >"$seeds/$n-b"
  { printf "$control_c"; cat "$f"; } >"$seeds/$n-c"
done
# Earlier findings are whole inputs already.
for f in tests/data/fuzz-regressions/*; do
  case "$f" in *.md) continue ;; esac
  if [ -f "$f" ]; then cp "$f" "$seeds/"; fi
done

args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=16384
      -dict=fuzz/m4v.dict -artifact_prefix="$dir/artifacts/" -print_final_stats=1)
[ "$jobs" -gt 1 ] && args+=(-fork="$jobs")
echo "run_fuzz.sh: $(ls "$seeds" | wc -l) seeds, $seconds s, $jobs processes"
"$dir/fuzz_stream" "${args[@]}" "$dir/corpus" "$seeds"
