#!/usr/bin/env bash
# Builds the library and runs every test twice: a plain build, then a build
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for variant in plain sanitize; do
  dir=build
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if [ "$variant" = sanitize ]; then
    dir=build-sanitize
    flags+=(-DM4VDEC_SANITIZE=ON -DM4VDEC_BENCH=OFF)
  fi
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs" ${M4VDEC_CTEST_ARGS:-})
done
