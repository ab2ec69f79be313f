#!/usr/bin/env bash
# tools/check-layers.sh against the real tree and diagram, against the real
# tree with a diagram that lacks an edge or draws one too many, and against a
# made-up tree whose links break the diagram in each of the other ways.
set -uo pipefail
top="$1"
check="$top/tools/check-layers.sh"
work="$(mktemp -d /tmp/zelto-layers-test-XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect NAME STATUS TEXT ARGS...: runs the check and compares.
expect() {
  local name="$1" status="$2" text="$3" out rc; shift 3
  out="$("$check" "$@" 2>&1)"; rc=$?
  [ "$rc" -eq "$status" ] || fail "$name: status $rc, expected $status: $out"
  grep -qF -- "$text" <<<"$out" || fail "$name: output lacks \"$text\": $out"
}

expect "the real diagram" 0 "matches the links of the build"
# The real tree, its diagram less an edge that the build links, and with one it does not.
grep -q '^    └─▶ crypto  core$' "$top/HACKING.md" || fail "the diagram no longer draws config's links"
sed 's/^    └─▶ crypto  core$/    └─▶ core/' "$top/HACKING.md" > "$work/missing.md"
expect "a missing edge" 1 "zelto_config links zelto_crypto, but the diagram draws no edge config -> crypto" \
  --hacking "$work/missing.md"
sed 's/^    └─▶ crypto  core$/    └─▶ crypto  core  platform/' "$top/HACKING.md" > "$work/extra.md"
expect "an edge without a link" 1 "draws an edge config -> platform, but no target of config links" \
  --hacking "$work/extra.md"

# A made-up tree: a calls on b across lines, b on the top CMakeLists.txt's
# interface target of its own layer, and a tool links a; all drawn.
tree="$work/tree"
mkdir -p "$tree/a" "$tree/b/sub" "$tree/tools" "$tree/build/x"
cat > "$tree/CMakeLists.txt" <<'CM'
add_library(zelto_b_api INTERFACE)  # the layer its name carries
CM
cat > "$tree/a/CMakeLists.txt" <<'CM'
add_library(zelto_a STATIC a.cpp)
target_link_libraries(zelto_a PUBLIC # the lower layer
  zelto_b
  PRIVATE Threads::Threads)
CM
printf 'add_library(zelto_b STATIC b.cpp)\ntarget_link_libraries(zelto_b PUBLIC zelto_b_sub zelto_b_api)\n' \
  > "$tree/b/CMakeLists.txt"
printf 'add_library(zelto_b_sub STATIC s.cpp)\ntarget_link_libraries(zelto_b_sub PUBLIC Threads::Threads)\n' \
  > "$tree/b/sub/CMakeLists.txt"
printf 'add_executable(tool t.cpp)\ntarget_link_libraries(tool PRIVATE zelto_a zelto_b)\n' > "$tree/tools/CMakeLists.txt"
# A build folder's copies are no part of the tree.
printf 'add_library(zelto_c STATIC c.cpp)\n' > "$tree/build/x/CMakeLists.txt"
diagram() { printf '## Layers\n\n```\n%s\n```\n\n## Next\n' "$1" > "$tree/HACKING.md"; }

diagram $'  a          the upper layer\n    └─▶ b (its own notes)\n\n  b          the lower layer'
expect "a made-up tree" 0 "matches" --tree "$tree"
diagram $'  b          the lower layer, drawn first\n\n  a          the upper layer\n    └─▶ b'
expect "an edge that points up" 1 "the diagram draws b above a, which links it" --tree "$tree"
diagram $'  a          the upper layer\n    └─▶ b\n\n  b          the lower layer\n    └─▶ b/sub\n\n  b/sub      a folder below b'
expect "a layer below a folder" 0 "matches" --tree "$tree"
mkdir -p "$tree/c" && printf 'add_library(zelto_c STATIC c.cpp)\n' > "$tree/c/CMakeLists.txt"
diagram $'  a          the upper layer\n    └─▶ b\n\n  b          the lower layer'
expect "a folder not drawn" 1 "c/CMakeLists.txt defines zelto_c, but the diagram draws no layer for c" --tree "$tree"
printf 'no diagram here\n' > "$tree/HACKING.md"
expect "no diagram" 2 "no layer diagram" --tree "$tree"

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "every case gave its outcome"
