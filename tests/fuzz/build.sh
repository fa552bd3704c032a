#!/usr/bin/env bash
# Builds the sheet fuzzer with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into OUT (default: build-fuzz/fuzz_sheets).
# With --coverage, builds a copy that only runs inputs and records line
# coverage instead. By hand only; CI does not run it.
#
#   tests/fuzz/build.sh [--coverage] [OUT]
#   OUT -timeout=5 -max_total_time=1800 WORK_CORPUS tests/fuzz/corpus
#   (coverage) LLVM_PROFILE_FILE=f.profraw OUT -runs=0 WORK_CORPUS
#              llvm-profdata merge f.profraw -o f.profdata
#              llvm-cov report OUT -instr-profile=f.profdata
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../../libs/akrip32"
flags=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
if [ "${1:-}" = "--coverage" ]; then
  flags=(-fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping)
  shift
fi
out="${1:-$here/../../build-fuzz/fuzz_sheets}"
mkdir -p "$(dirname "$out")"
cp932="$here/../../libs/cp932"
clang -g -O1 "${flags[@]}" -DAKRIP32_BUILD -I"$lib" -I"$cp932" \
  "$here/fuzz_sheets.c" "$lib"/*.c "$cp932/cp932.c" \
  $(pkg-config --cflags --libs libcdio sndfile) -lpthread -o "$out"
echo "built $out"
