#!/usr/bin/env bash
# tools/check-history.sh against a throwaway repository: each case is one
# commit on top of a base and the outcome the check must give, and HACKING.md's
# own scope list must accept every folder of the tree.
set -uo pipefail
top="$1"
check="$top/tools/check-history.sh"
work="$(mktemp -d /tmp/zelto-history-test-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C.UTF-8
export GIT_AUTHOR_NAME=Tester GIT_AUTHOR_EMAIL=tester@example.invalid
export GIT_COMMITTER_NAME=Tester GIT_COMMITTER_EMAIL=tester@example.invalid
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

repo="$work/repo"
git init -q -b main "$repo"
cat > "$repo/HACKING.md" <<'MD'
## History

### Scopes

| scope | for a change to |
|---|---|
| `app`, `HACKING.md` | the program, this file |
| `tests/<folder>` | one subject's tests |
| `jitter buffer` | a part |
MD
mkdir -p "$repo/tests/voicesdk" && touch "$repo/tests/voicesdk/keep"
git -C "$repo" add -A
# The base breaks the rule itself: what comes before the base is not checked.
git -C "$repo" commit -q -m "Initial import, before any rule was kept in this place at all."
base="$(git -C "$repo" rev-parse HEAD)"

# run_case NAME EXPECTED_STATUS EXPECTED_TEXT MESSAGE: commits MESSAGE on the
# base and checks the status and that the output holds the text.
run_case() {
  local name="$1" status="$2" text="$3" message="$4" out rc
  git -C "$repo" checkout -q -B "case" "$base"
  git -C "$repo" commit -q --allow-empty --cleanup=verbatim -m "$message"
  out="$("$check" -C "$repo" --base "$base" 2>&1)"; rc=$?
  [ "$rc" -eq "$status" ] || fail "$name: status $rc, expected $status: $out"
  grep -qF -- "$text" <<<"$out" || fail "$name: output lacks \"$text\": $out"
}
x72="$(printf '%072d' 0 | tr 0 x)"
long_body="$(printf 'app: wrap the body\n\n%s\n' "${x72}y")"

run_case "a kept rule" 0 "the 1 commits after" \
  "$(printf 'app: start the frame\n\nWhy it is so, wrapped at seventy-two columns.\n')"
run_case "a folder under tests/" 0 "keep the rule" "tests/voicesdk: wait for the frames"
run_case "a part with a space" 0 "keep the rule" "jitter buffer: one rule for the floor"
run_case "72 characters each" 0 "keep the rule" \
  "$(printf 'app: %s\n\n%s\n' "${x72:5}" "$x72")"
run_case "characters, not bytes" 0 "keep the rule" \
  "$(printf 'app: %s\n\n%s\n' "${x72:6}é" "${x72:1}é")"
run_case "a folder tests/ lacks" 1 'scope "tests/nowhere" is not in' "tests/nowhere: add cases"
run_case "a free scope" 1 'scope "Voice feed" is not in' "Voice feed: the reader waits"
run_case "no scope" 1 'subject is not "scope: summary"' "Fix the reader"
run_case "an empty summary" 1 'subject is not "scope: summary"' "app: "
run_case "a long subject" 1 "subject has 73 characters" "app: ${x72:4}"
run_case "a long body line" 1 "body line 1 has 73 columns" "$long_body"
run_case "a tab's columns" 1 "body line 2 has 73 columns" \
  "$(printf 'app: wrap the body\n\nshort\n\t%s\n' "${x72:7}")"

# A merge with git's own subject; its side commit keeps the rule.
git -C "$repo" checkout -q -B side "$base"
git -C "$repo" commit -q --allow-empty -m "app: a side change"
git -C "$repo" checkout -q -B case "$base"
git -C "$repo" commit -q --allow-empty -m "app: a main change"
git -C "$repo" merge -q --no-ff --no-edit side
out="$("$check" -C "$repo" --base "$base" 2>&1)"; rc=$?
[ "$rc" -eq 1 ] && grep -qF "default merge subject: \"Merge branch 'side'" <<<"$out" ||
  fail "a default merge subject: status $rc: $out"
grep -c '^[0-9a-f]* ' <<<"$out" | grep -qx 1 || fail "a default merge subject: more than the merge: $out"

out="$("$check" -C "$repo" --base 0123456789abcdef0123456789abcdef01234567 2>&1)"; rc=$?
[ "$rc" -eq 2 ] || fail "an unknown base: status $rc: $out"

# HACKING.md's own list accepts each folder of the tree as a scope.
real="$work/real"
git init -q -b main "$real"
cp "$top/HACKING.md" "$real/HACKING.md"
git -C "$real" add -A && git -C "$real" commit -q -m "base"
realbase="$(git -C "$real" rev-parse HEAD)"
for folder in $(cd "$top" && find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name 'build*' -printf '%f\n' | sort); do
  git -C "$real" commit -q --allow-empty -m "$folder: a change"
done
out="$("$check" -C "$real" --base "$realbase" 2>&1)" || fail "a folder of the tree is no scope: $out"

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "every case gave its outcome"
