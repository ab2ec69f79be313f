#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# its seed corpus (fuzz/corpus/<name>), keeping what it finds in build-fuzz/.
#   tools/fuzz.sh            60 seconds per target (what CI runs)
#   tools/fuzz.sh 3600       an hour per target, for people
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELTO_WERROR=ON -DZELTO_FUZZ=ON -DZELTO_SANITIZE=ON -DZELTO_GUI=OFF -DZELTO_COMPONENTS="platform;app;config;crypto;voicesdk;fuzz" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
status=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  name="$(basename "$fuzzer")"
  corpus="$build/corpus/${name#fuzz_}"
  mkdir -p "$corpus" "$build/crashes"
  seeds="$top/fuzz/corpus/${name#fuzz_}"
  echo "== $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 "$corpus" "$seeds" >/dev/null 2>"$build/$name.log"; then
    echo "$name FAILED; see $build/$name.log and $build/crashes/"
    tail -40 "$build/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' "$build/$name.log" | tail -2
  fi
done
exit $status
