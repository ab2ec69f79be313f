#!/usr/bin/env bash
# Checks HACKING.md's layer diagram against the build: every edge it draws is
# a link of the CMake files, every link between two layers is drawn, and
# every edge points down the diagram.
#
#   tools/check-layers.sh [--hacking FILE] [--tree DIR]
#
# The diagram is the first fenced block under "## Layers". A line that
# starts with two spaces and a name is a layer (a folder, or a folder below
# one: "voicesdk/audio"); a line "└─▶ a b c" under it names the layers it
# links, and words in parentheses there are notes. The links are the
# target_link_libraries calls of every CMakeLists.txt in the tree: a target
# belongs to the drawn layer of the folder whose CMakeLists.txt defines it;
# one defined in the top CMakeLists.txt to the layer its name carries
# (zelto_voicesdk_include: voicesdk/include). Links inside one layer and targets under
# tests/, bench/, fuzz/ and tools/, which sit beside the layers, are not
# drawn. Prints one line per difference; exit status 0 when the diagram
# matches, 1 when it does not, 2 when the check cannot run.
set -euo pipefail
export LC_ALL=C
tree="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
hacking=""
while [ $# -gt 0 ]; do
  case "$1" in
    --hacking) hacking="$2"; shift 2 ;;
    --tree) tree="$(cd "$2" && pwd)"; shift 2 ;;
    -h|--help) sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "layers: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$hacking" ] || hacking="$tree/HACKING.md"
[ -r "$hacking" ] || { echo "layers: cannot read $hacking" >&2; exit 2; }
hacking="$(cd "$(dirname "$hacking")" && pwd)/$(basename "$hacking")"  # read after the cd below

# The build folders (build*, hidden ones) hold no CMakeLists.txt of ours.
mapfile -t lists < <(cd "$tree" && find . -mindepth 1 \( -path './build*' -o -path './.*' \) -prune \
  -o -name CMakeLists.txt -print | sed 's|^\./||' | sort)
[ ${#lists[@]} -gt 0 ] || { echo "layers: no CMakeLists.txt under $tree" >&2; exit 2; }

cd "$tree"
awk -v hacking="$hacking" '
function fail(text) { print "layers: " text; problems++ }
# The drawn layer a folder belongs to: the longest drawn layer that is the
# folder or holds it; "" when none is drawn.
function layer_of_folder(folder,    best, name) {
  best = ""
  for (name in row)
    if ((folder == name || index(folder, name "/") == 1) && length(name) > length(best)) best = name
  return best
}
function layer_of_name(target,    best, name, flat) {
  best = ""
  for (name in row) {
    flat = name; gsub("/", "_", flat)
    if ((target == "zelto_" flat || index(target, "zelto_" flat "_") == 1) && length(name) > length(best))
      best = name
  }
  return best
}
BEGIN {
  outside["tests"]; outside["bench"]; outside["fuzz"]; outside["tools"]
  # The diagram.
  while ((getline line < hacking) > 0) {
    if (line ~ /^## /) { section = line; continue }
    if (section != "## Layers") continue
    if (line ~ /^```/) { if (fenced) break; fenced = 1; continue }
    if (!fenced) continue
    if (line ~ /^  [a-z][a-z0-9_\/]*( |$)/) {
      current = line; sub(/^  /, "", current); sub(/ .*/, "", current)
      if (current in row) fail("the diagram draws " current " twice")
      row[current] = ++rows
      continue
    }
    if (line ~ /^ *└─▶ /) {
      if (current == "") { fail("links drawn above the first layer: " line); continue }
      sub(/^ *└─▶ /, "", line)
      gsub(/\([^)]*\)/, " ", line)
      gsub(/,/, " ", line)
      n = split(line, item, " ")
      for (i = 1; i <= n; i++) {
        drawn[current SUBSEP item[i]] = 1
      }
    }
  }
  close(hacking)
  if (rows == 0) { print "layers: no layer diagram under \"## Layers\" in " hacking > "/dev/stderr"; exit 2 }
}
# The CMake files: every call read whole, whatever lines it spans.
FNR == 1 { folder = FILENAME; sub(/\/?CMakeLists\.txt$/, "", folder); if (folder == "") folder = "." }
{
  sub(/#.*/, "")
  text[FILENAME] = text[FILENAME] " " $0
  folder_of[FILENAME] = folder
}
END {
  if (rows == 0) exit 2
  for (file in text) {
    rest = text[file]
    while (match(rest, /(^|[^A-Za-z0-9_])(add_library|add_executable|target_link_libraries)[ \t]*\([^)]*\)/)) {
      call = substr(rest, RSTART, RLENGTH); rest = substr(rest, RSTART + RLENGTH)
      sub(/^[^a-z]/, "", call)
      kind = call; sub(/[ \t]*\(.*/, "", kind)
      sub(/^[^(]*\(/, "", call); sub(/\)$/, "", call)
      n = split(call, word, " ")
      if (n == 0) continue
      if (kind == "target_link_libraries") {
        for (i = 2; i <= n; i++)
          if (word[i] !~ /^(PUBLIC|PRIVATE|INTERFACE|LINK_PUBLIC|LINK_PRIVATE|LINK_INTERFACE_LIBRARIES)$/)
            links[++nlinks] = word[1] SUBSEP word[i]
        continue
      }
      target = word[1]; f = folder_of[file]
      top = f; sub(/\/.*/, "", top)
      if (f == ".") layer = layer_of_name(target)
      else if (top in outside) layer = ""
      else {
        layer = layer_of_folder(f)
        if (layer == "") fail(f "/CMakeLists.txt defines " target ", but the diagram draws no layer for " f)
      }
      if (layer != "") layer_of[target] = layer
    }
  }
  for (i = 1; i <= nlinks; i++) {
    split(links[i], pair, SUBSEP)
    if (!(pair[1] in layer_of) || !(pair[2] in layer_of)) continue
    from = layer_of[pair[1]]; to = layer_of[pair[2]]
    if (from == to) continue
    linked[from SUBSEP to] = 1
    if (!((from SUBSEP to) in drawn))
      fail(pair[1] " links " pair[2] ", but the diagram draws no edge " from " -> " to)
  }
  for (edge in drawn) {
    split(edge, pair, SUBSEP)
    if (!(pair[2] in row)) fail("the diagram draws an edge " pair[1] " -> " pair[2] " to a layer it does not draw")
    else if (row[pair[2]] <= row[pair[1]]) fail("the diagram draws " pair[2] " above " pair[1] ", which links it")
    if (!(edge in linked))
      fail("the diagram draws an edge " pair[1] " -> " pair[2] ", but no target of " pair[1] " links one of " pair[2])
  }
  if (problems > 0) {
    print "layers: " problems " differences between the diagram in " hacking " (## Layers) and the build"
    exit 1
  }
  print "layers: the diagram matches the links of the build"
}' "${lists[@]}"
