#!/usr/bin/env bash
# Runs tools/demo.sh headless with a talking auctioneer for a bounded time and
# checks what a new user would see: the client online, every bidder counted on
# its voice server, the auctioneer heard on all three, the voice servers locked
# so that the stranger talking on the first one is heard by no bidder, and
# nothing left running.
set -uo pipefail
top="$1"; build="$2"
work="$(mktemp -d /tmp/zelto-demo-test-XXXXXX)"
chmod 0755 "$work"  # the voice servers run as their own user when started by root
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

timeout 200 "$top/tools/demo.sh" --no-build --headless --talk --seconds 40 --build "$build" --work "$work/run" \
  > "$work/demo.out" 2>&1
rc=$?
cat "$work/demo.out"
[ $rc -eq 0 ] || fail "the demo ended with $rc"

grep -q 'status: OnLine(num' "$work/demo.out" || fail "the client never showed itself online"
# Two bidders on each server plus the relay (or the auctioneer itself on its own server).
own_count="$(grep -a 'status: OnLine' "$work/demo.out" | tail -1 | sed -E 's/.*num：? *([0-9]+).*/\1/')"
[ "${own_count:-0}" -ge 3 ] || fail "own server counted ${own_count:-nothing}, expected 3"
relay_file="$work/run/install/lib/zelto/last/config.ini"
for slot in 1 2; do
  num="$(grep -a "^-tsclient00${slot}_num=" "$relay_file" | cut -d= -f2)"
  [ "${num:-0}" -ge 3 ] || fail "relay $slot counted ${num:-nothing} on its server, expected 3"
done
heard="$(grep -c 'heard RMS level 0\.[1-9]' "$work/demo.out")"
[ "$heard" -eq 6 ] || fail "only $heard of 6 bidders heard the auctioneer"
locked="$(grep -c 'locked to the speaker token' "$work/demo.out")"
[ "$locked" -eq 3 ] || fail "$locked of 3 voice servers locked"
unheard="$(grep -c 'did not hear the stranger' "$work/demo.out")"
[ "$unheard" -eq 6 ] || fail "$((6 - unheard)) of 6 bidders heard the stranger"
program="$work/run/install/lib/zelto"
mode="$(stat -c %a "$program/config.ini")"
[ "$mode" = 600 ] || fail "the auctioneer's config.ini holds the speaker token with mode $mode, not 600"
mode="$(stat -c %a "$program/last")"
[ "$mode" = 700 ] || fail "the installed last/ has mode $mode, not 700"
token="$(cat "$work/run/speaker-token")"
if grep -rqF "$token" "$work/run/install/lib/zelto/log" "$relay_file" "$work/run/client.log"; then
  fail "the speaker token shows in the log, the relay control file or the client's output"
fi

# Nothing the demo started may outlive it. The demo has killed what it started
# when it ends, but a killed process leaves /proc only once the kernel has torn
# it down and its parent has reaped it, a moment later on a loaded machine; so
# the check polls until nothing is left, for 15 s at most, and names what is.
left_running() {
  local cmdline
  for cmdline in /proc/[0-9]*/cmdline; do
    if tr '\0' ' ' < "$cmdline" 2>/dev/null | grep -q "$work/run"; then
      tr '\0' ' ' < "$cmdline"
      echo
    fi
  done
}
deadline=$((SECONDS + 15))
while left="$(left_running)"; [ -n "$left" ] && [ $SECONDS -lt $deadline ]; do
  sleep 0.2
done
[ -z "$left" ] || fail "left running: $left"
echo "demo test passed"
