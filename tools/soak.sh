#!/usr/bin/env bash
# Soak run: a viewer and a talking auctioneer with two relays against three
# local murmur servers, every server restarted at a fixed period; samples the
# resident size, threads and open descriptors of every client process from
# /proc and ends with a table and a verdict (exit status 0 when steady).
#
#   tools/soak.sh                 30 minutes, a restart every 5 minutes
#   tools/soak.sh 4 1             4 minutes, a restart every minute
#   tools/soak.sh 30 5 10         ... and a sample every 10 s (the default)
# ZELTO_SOAK_BUILD names the build folder (default build-soak); it is built
# with the test hooks, which let the run press the talk button.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes="${1:-30}"
restart="${2:-5}"
sample="${3:-10}"
build="${ZELTO_SOAK_BUILD:-$top/build-soak}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zelto zelto_soak >/dev/null
exec "$build/tests/faults/zelto_soak" --minutes "$minutes" --restart-minutes "$restart" --sample-seconds "$sample"
