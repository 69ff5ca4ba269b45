#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for FUZZ_SECONDS (default 60), seeded with
# the 7z test fixtures. Not part of CI. Crashes land in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${FUZZ_SECONDS:-60}"
cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j2
mkdir -p build/fuzz/artifacts build/fuzz/corpus_header build/fuzz/corpus_lzma
cp tests/fixtures/7z/*.7z build/fuzz/corpus_header/
export ASAN_OPTIONS=detect_leaks=1
for target in seven_zip_header_fuzz lzma_decoder_fuzz; do
  corpus=build/fuzz/corpus_header
  [ "$target" = lzma_decoder_fuzz ] && corpus=build/fuzz/corpus_lzma
  build/fuzz/$target -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -malloc_limit_mb=600 \
    -timeout=20 -artifact_prefix=build/fuzz/artifacts/ "$corpus"
done
