#!/usr/bin/env bash
# Checks the history rule of HACKING.md ("History") on every commit after a
# base commit: the subject is "scope: summary" in at most 72 characters, the
# scope is one of HACKING.md's list, the subject is no default merge subject,
# and no body line is wider than 72 columns (a tab counts as 8). Commits up to
# the base were made before the rule was checked and stay as they are.
#
#   tools/check-history.sh [-C REPO] [--base COMMIT] [--hacking FILE] [REV]
#
# REV (default HEAD) is checked against the base as "git rev-list BASE..REV"
# gives it: on a branch that does not hold the base yet, its own commits.
# Prints one line per broken rule; exit status 0 when every commit keeps the
# rule, 1 when one breaks it, 2 when the check cannot run.
set -euo pipefail
export LC_ALL=C.UTF-8  # lengths in characters, not bytes

# The tip of main when the rule began to be checked.
base=fef01787cafc960d9514acb3b61a7f03ad358f0c
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
hacking=""
rev=HEAD
while [ $# -gt 0 ]; do
  case "$1" in
    -C) repo="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    --hacking) hacking="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "history: unknown option $1" >&2; exit 2 ;;
    *) rev="$1"; shift ;;
  esac
done
git() { command git -C "$repo" "$@"; }

if ! git rev-parse --git-dir >/dev/null 2>&1; then
  # A source tree without its history (an unpacked archive) has nothing to check.
  echo "history: $repo is no git repository; nothing to check"
  exit 0
fi
[ -n "$hacking" ] || hacking="$(git rev-parse --show-toplevel)/HACKING.md"
if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  # A shallow clone (as some CI checkouts are) lacks the older commits: nothing
  # can be checked there, which is no break of the rule.
  if [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    echo "history: a shallow clone without the base commit $base; nothing to check"
    exit 0
  fi
  echo "history: the base commit $base is not in this history" >&2
  exit 2
fi
if ! git cat-file -e "$rev^{commit}" 2>/dev/null; then
  echo "history: no commit $rev" >&2
  exit 2
fi

# The scopes: the backquoted names in the first cell of each row of the
# table under "### Scopes" in HACKING.md. An entry "dir/<folder>" stands for
# every folder directly under dir/.
mapfile -t scopes < <(awk '
  /^### / { inside = ($0 ~ /^### Scopes/) ; next }
  /^## / { inside = 0 }
  inside && /^\|/ {
    split($0, cell, "|"); first = cell[2]
    while (match(first, /`[^`]+`/)) {
      print substr(first, RSTART + 1, RLENGTH - 2)
      first = substr(first, RSTART + RLENGTH)
    }
  }' "$hacking" 2>/dev/null | grep -v '^scope$' || true)
if [ ${#scopes[@]} -eq 0 ]; then
  echo "history: $hacking lists no scopes (a table under \"### Scopes\")" >&2
  exit 2
fi

# True when the commit or its first parent has the folder $2.
has_folder() {
  local commit="$1" folder="$2" tree
  for tree in "$commit" "$commit^"; do
    [ "$(git cat-file -t "$tree:$folder" 2>/dev/null)" = tree ] && return 0
  done
  return 1
}

known_scope() {
  local commit="$1" scope="$2" entry parent
  for entry in "${scopes[@]}"; do
    [ "$scope" = "$entry" ] && return 0
    case "$entry" in
      */'<folder>')
        parent="${entry%/<folder>}"
        case "$scope" in
          "$parent"/*)
            local name="${scope#"$parent"/}"
            [[ "$name" =~ ^[A-Za-z0-9._-]+$ ]] && has_folder "$commit" "$scope" && return 0 ;;
        esac ;;
    esac
  done
  return 1
}

problems=0
commits=0
report() {  # report COMMIT TEXT
  echo "$(git rev-parse --short "$1") $2"
  problems=$((problems + 1))
}
expand_tabs() {  # the line with each tab widened to the next multiple of 8
  local line="$1" out="" part
  while [[ "$line" == *$'\t'* ]]; do
    part="${line%%$'\t'*}"
    out+="$part"
    out+="$(printf '%*s' $((8 - ${#out} % 8)) '')"
    line="${line#*$'\t'}"
  done
  printf '%s' "$out$line"
}

while read -r commit; do
  commits=$((commits + 1))
  subject="$(git log -1 --format=%s "$commit")"
  if [[ "$subject" =~ ^Merge\ (branch|branches|remote-tracking\ branch|tag|commit|pull\ request)\  ]]; then
    report "$commit" "default merge subject: \"$subject\" (give the merge a scope and a summary)"
  elif [[ ! "$subject" =~ ^([^:\ ][^:]*):\ [^\ ].*$ ]]; then
    report "$commit" "subject is not \"scope: summary\": \"$subject\""
  else
    scope="${BASH_REMATCH[1]}"
    known_scope "$commit" "$scope" || report "$commit" "scope \"$scope\" is not in HACKING.md's list"
  fi
  if [ ${#subject} -gt 72 ]; then
    report "$commit" "subject has ${#subject} characters (at most 72)"
  fi
  number=0
  while IFS= read -r line; do
    number=$((number + 1))
    line="$(expand_tabs "$line")"
    if [ ${#line} -gt 72 ]; then
      report "$commit" "body line $number has ${#line} columns (at most 72)"
    fi
  done < <(git log -1 --format=%b "$commit")
done < <(git rev-list "$base..$rev")

if [ "$problems" -gt 0 ]; then
  echo "history: $problems breaks of the rule of HACKING.md (History) in the $commits commits after $(git rev-parse --short "$base")"
  exit 1
fi
echo "history: the $commits commits after $(git rev-parse --short "$base") keep the rule of HACKING.md"
