#!/usr/bin/env bash
# Builds the frame codec's libFuzzer target with clang and runs it for a
# while (default 60 s); --build-only builds and links it and stops there
# (CTest's surgard112_fuzz_build, so that a source the codec comes to need
# is noticed without a fuzzing run).
#
#   services/surgard112/fuzz/run_fuzz.sh [seconds]
#   services/surgard112/fuzz/run_fuzz.sh --build-only
set -euo pipefail
build_only=0
if [ "${1:-}" = --build-only ]; then build_only=1; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
src="$root/services/surgard112"
# The codec's sources and what they call: the spool file writer brings the
# shared folder sync and the spool bookkeeping of linux-common.
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I"$src" -I"$root" \
  "$here/frames_fuzz.cc" "$src/frames.cc" "$src/frame_split.cc" "$src/settings.cc" \
  "$src/cid_codes.cc" "$src/object_directory.cc" "$src/terminals.cc" "$src/spool_file.cc" \
  "$src/shared_sync.cc" "$src/program_log.cc" "$root/linux-common/helpers.cc" \
  "$root/linux-common/log_channel.cc" "$root/linux-common/spool_files.cc" \
  "$root/platform/p7/p7.cc" -lfreexl -lpthread -o "$out/frames_fuzz"
if [ $build_only -eq 1 ]; then
  echo "frames_fuzz built and linked"
  exit 0
fi
mkdir -p "$out/corpus"
printf '5012 180001R40722000\x14' >"$out/corpus/simple"
printf '5012 183520990012345678E1100100310:00:00-15/06\x14' >"$out/corpus/imei_time"
printf '1011           @    \x14' >"$out/corpus/heartbeat"
(cd "$out" && ./frames_fuzz -max_total_time="${1:-60}" -max_len=200 corpus)
