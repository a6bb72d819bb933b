#!/usr/bin/env bash
# Builds the BMP fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# it seeded with the public BMP suites. Arguments go to libFuzzer, e.g. -runs=1250000 -jobs=8 -workers=8
# (-runs counts per job). Every input reaches the reader; memory is bounded by libFuzzer instead: the
# reader refuses pictures of more than 32 Mi pixels, so its largest block is 128 MiB + 64 bytes (one
# pixel padded to 4 bytes in each of 32 Mi rows; pages it never touches cost no RSS). The
# single-allocation limit, 160 MiB, lets that block through and stops any a quarter larger. The RSS
# limit lies well above the 700 MB both fuzzers were seen to reach: the fuzzer and its seeds, two
# such blocks (the picture fuzzer turns a top-down one bottom-up into a second) and AddressSanitizer's
# 256 MiB quarantine of freed blocks.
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
# Each block of 128 MiB makes AddressSanitizer poison and clear 16 MiB of shadow; on huge pages that
# takes half the time.
export ASAN_OPTIONS="no_huge_pages_for_shadow=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
exec "$root/build-fuzz/fuzz/bmp_fuzzer" -max_len=65536 -malloc_limit_mb=160 -rss_limit_mb=1024 "$work" "$@"
