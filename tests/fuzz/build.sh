#!/usr/bin/env bash
# Builds a fuzzer (fuzz_sheets: the sheet readers, the default; fuzz_audio:
# the audio decoders; fuzz_cdtext: the CD-Text pack reader; fuzz_dbar: the
# AccurateRip file parser; fuzz_musicbrainz: the MusicBrainz reply reader,
# over Qt Core) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into OUT (default: build-fuzz/NAME).
# With --coverage, builds a copy that only runs inputs and records line
# coverage instead. By hand only; CI does not run it.
#
#   tests/fuzz/build.sh [--coverage] [--audio|--cdtext|--dbar|--musicbrainz] [OUT]
#   OUT -timeout=5 -max_total_time=1800 WORK_CORPUS tests/fuzz/corpus
#   (audio) OUT -timeout=10 -max_len=262144 -max_total_time=1200 WORK_CORPUS SEEDS
#           with SEEDS a folder of small files of one format, each with a
#           first byte 0 (.ape) 1 (.wv) 2 (.tta) 3 (.m4a) before the file:
#           the Monkey's Audio sample of tests/fixtures/ape (whole, and cut
#           to 20 kB), and 0.3 s of build/fixtures/three_wav-01.wav encoded
#           by wavpack (plain, and hybrid -b3 -c as a pair: first byte 6)
#           and by ffmpeg -c:a tta / -c:a alac; one run per format (a first
#           byte with its high bit set reads on decoding threads: 0x82, 0x83)
#   (dbar) OUT -timeout=5 -max_len=4096 -max_total_time=1200 WORK_CORPUS tests/fuzz/corpus-dbar
#   (cdtext) OUT -timeout=5 -max_len=8192 -max_total_time=1200 WORK_CORPUS tests/fuzz/corpus-cdtext
#   (musicbrainz) OUT -timeout=5 -max_len=65536 -max_total_time=1200 -dict=tests/fuzz/musicbrainz.dict
#                 WORK_CORPUS tests/fuzz/corpus-musicbrainz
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
name=fuzz_sheets
if [ "${1:-}" = "--audio" ]; then
  name=fuzz_audio
  shift
elif [ "${1:-}" = "--cdtext" ]; then
  name=fuzz_cdtext
  shift
fi
if [ "${1:-}" = "--musicbrainz" ]; then
  out="${2:-$here/../../build-fuzz/fuzz_musicbrainz}"
  mkdir -p "$(dirname "$out")"
  src="$here/../../src"
  clang++ -std=c++20 -g -O1 -fPIC "${flags[@]}" -DQORV_VERSION='"fuzz"' -I"$src" "$here/fuzz_musicbrainz.cpp" \
    "$src/metadata/musicbrainz.cpp" "$src/metadata/discmetadata.cpp" \
    $(pkg-config --cflags --libs Qt6Core libdiscid) -o "$out"
  echo "built $out"
  exit 0
fi
if [ "${1:-}" = "--dbar" ]; then
  out="${2:-$here/../../build-fuzz/fuzz_dbar}"
  mkdir -p "$(dirname "$out")"
  src="$here/../../src"
  clang++ -std=c++17 -g -O1 "${flags[@]}" -I"$src" "$here/fuzz_dbar.cpp" "$src/verify/accuraterip.cpp" -o "$out"
  echo "built $out"
  exit 0
fi
out="${1:-$here/../../build-fuzz/$name}"
mkdir -p "$(dirname "$out")"
cp932="$here/../../libs/cp932"
clang -g -O1 "${flags[@]}" -DAKRIP32_BUILD -I"$lib" -I"$cp932" \
  "$here/$name.c" "$lib"/*.c "$cp932/cp932.c" \
  $(pkg-config --cflags --libs libcdio sndfile libavformat libavcodec libavutil wavpack) -lpthread -o "$out"
echo "built $out"
