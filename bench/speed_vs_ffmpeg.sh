#!/usr/bin/env bash
# Decode speed and peak memory against ffmpeg: bench/speed_vs_ffmpeg.sh BUILD [options]
# (options: bench/speed_vs_ffmpeg.py --help). Not part of CI.
exec python3 "$(dirname "$0")/speed_vs_ffmpeg.py" "$@"
