#!/usr/bin/env bash
# Builds the sheet fuzzer with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into $1 (default: build-fuzz/fuzz_sheets), and
# prints how to run it on the seed corpus. By hand only; CI does not run it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../../libs/akrip32"
out="${1:-$here/../../build-fuzz/fuzz_sheets}"
mkdir -p "$(dirname "$out")"
clang -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DAKRIP32_BUILD -I"$lib" \
  "$here/fuzz_sheets.c" "$lib/akrip32.c" "$lib/disc.c" "$lib/sheet.c" "$lib/cue.c" "$lib/toc.c" \
  $(pkg-config --cflags --libs libcdio sndfile) -lpthread -o "$out"
echo "built $out"
echo "run:  mkdir -p corpus-work && $out -timeout=5 -max_total_time=1800 corpus-work $here/corpus"
