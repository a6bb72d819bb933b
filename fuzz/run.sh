#!/usr/bin/env bash
# Builds the BMP fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# it seeded with the public BMP suites. Arguments go to libFuzzer, e.g. -runs=1250000 -jobs=8 -workers=8
# (-runs counts per job). Every input reaches the reader; memory is bounded by libFuzzer instead: a
# header may make the reader calloc up to 2 GiB + 64 bytes (pages it never touches cost no RSS), so
# the single-allocation limit lies just above that and the RSS limit above both.
# Each crash it writes (crash-*) belongs in fuzz/regressions/, which ctest replays.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus_seed="${PLINDO_BMP_CORPUS:-$root/../shared/bmp-corpus}"
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DPLINDO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$root/build-fuzz" --target bmp_fuzzer
work="$root/build-fuzz/corpus"
mkdir -p "$work" "$root/build-fuzz/crashes"
find "$corpus_seed" "$root/fuzz/regressions" -type f -name '*.bmp' -exec cp -n {} "$work/" \; 2>/dev/null || true
cd "$root/build-fuzz/crashes"
# Each block of 2 GiB makes AddressSanitizer poison and clear 256 MiB of shadow; on huge pages that
# takes half the time.
export ASAN_OPTIONS="no_huge_pages_for_shadow=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
exec "$root/build-fuzz/fuzz/bmp_fuzzer" -max_len=65536 -malloc_limit_mb=2304 -rss_limit_mb=3072 "$work" "$@"
