#!/usr/bin/env bash
# Builds the BMP fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# it seeded with the public BMP suites. Arguments go to libFuzzer, e.g. -runs=10000000 -jobs=8.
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
exec "$root/build-fuzz/fuzz/bmp_fuzzer" -max_len=65536 -rss_limit_mb=4096 "$work" "$@"
