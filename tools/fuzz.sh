#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# its seed corpus (fuzz/corpus/<name>), keeping what it finds in build-fuzz/.
#   tools/fuzz.sh            60 seconds per target, four at a time (what CI runs;
#                            ZELTO_FUZZ_PARALLEL sets how many)
#   tools/fuzz.sh 3600       an hour per target, for people
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELTO_WERROR=ON -DZELTO_FUZZ=ON -DZELTO_SANITIZE=ON -DZELTO_GUI=OFF -DZELTO_COMPONENTS="platform;core;config;crypto;voicesdk;fuzz" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
# Several targets run at a time, so that more targets do not mean a longer CI run.
run_one() {  # run_one FUZZER: its summary, or its log's end when it failed
  local fuzzer="$1" name corpus seeds
  name="$(basename "$fuzzer")"
  corpus="$build/corpus/${name#fuzz_}"
  seeds="$top/fuzz/corpus/${name#fuzz_}"
  mkdir -p "$corpus" "$build/crashes"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 "$corpus" "$seeds" >/dev/null 2>"$build/$name.log"; then
    echo "== $name FAILED; see $build/$name.log and $build/crashes/"
    tail -40 "$build/$name.log"
    return 1
  fi
  echo "== $name for ${seconds}s"
  grep -E 'stat::number_of_executed_units|cov:' "$build/$name.log" | tail -2
}
status=0
fuzzers=("$build"/fuzz/fuzz_*)
at_once="${ZELTO_FUZZ_PARALLEL:-4}"
for ((i = 0; i < ${#fuzzers[@]}; i += at_once)); do
  pids=()
  for ((j = i; j < i + at_once && j < ${#fuzzers[@]}; ++j)); do
    run_one "${fuzzers[j]}" > "$build/summary-$j.txt" &
    pids+=($!)
  done
  for ((k = 0; k < ${#pids[@]}; ++k)); do
    wait "${pids[k]}" || status=1
    cat "$build/summary-$((i + k)).txt"
  done
done
exit $status
