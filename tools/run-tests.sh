#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: the normal
# build, the same suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threaded subsystems under ThreadSanitizer (built with Clang, so both
# compilers see the code), and every fuzz target for a bounded time.
#
#   tools/run-tests.sh              everything (what CI runs)
#   tools/run-tests.sh --quick      the normal build and suite only
#   tests/package/package_test.sh   the package in a clean Debian 12 root alone
#   extra arguments after -- go to ctest, e.g. tools/run-tests.sh --quick -- -R crypto
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
[ "${1:-}" = "--" ] && shift
"$top/tools/install-deps.sh"
jobs="$(nproc)"

suite() {  # suite BUILD_DIR CTEST_ARGS... -- CMAKE_FLAGS...
  local build="$1"; shift
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  echo "=== $(basename "$build"): $*"
  # Warnings fail the build here, so none creeps in unnoticed.
  cmake -S "$top" -B "$build" -G Ninja -DZELTO_WERROR=ON "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  # A failing suite does not hide the others: all run, and the command fails at the end.
  (cd "$build" && ctest -j2 --output-on-failure --timeout 900 "${ctest_args[@]}") || failed+=("$(basename "$build")")
}
failed=()
finish() {
  if [ ${#failed[@]} -gt 0 ]; then echo "FAILED suites: ${failed[*]}"; exit 1; fi
  echo "all suites passed"
  exit 0
}

# The layout first: a source that differs from .clang-format fails the command,
# and so does a commit since the history rule's base that breaks it.
"$top/tools/check-format.sh" || failed+=(format)
"$top/tools/check-history.sh" || failed+=(history)

suite "$top/build" "$@" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
[ "$quick" = 1 ] && finish

# The Debian package, installed and run in a clean Debian 12 root. It needs
# root and mount and pid namespaces, and says so when it skips. Most of its
# minutes wait on the archive and on apt, so it runs beside the next suite;
# its output follows that suite's.
package_log="$(mktemp /tmp/zelto-package-test-XXXXXX.log)"
"$top/tests/package/package_test.sh" "$top/build/package" > "$package_log" 2>&1 &
package_pid=$!
package_result() {
  local rc=0
  wait "$package_pid" || rc=$?
  echo "=== package"
  cat "$package_log"
  rm -f "$package_log"
  [ "$rc" -eq 0 ] || failed+=(package)
}

# Leaks in GTK, fontconfig and WebKit's own start-up are not ours to fix.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:suppressions=$top/tools/sanitizer/asan.supp"
export LSAN_OPTIONS="suppressions=$top/tools/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
suite "$top/build-asan" "$@" -- -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=ON
package_result

# Built with Clang, so that both compilers see the code: the other suites use
# the system's default compiler (GCC).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tools/sanitizer/tsan.supp"
suite "$top/build-tsan-clang" "$@" -- -DCMAKE_BUILD_TYPE=Debug -DZELTO_TSAN=ON -DZELTO_GUI=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELTO_COMPONENTS="platform;core;config;crypto;voicesdk;voice;net;view;tools" \
  -DZELTO_TEST_SUBJECTS="platform;core;config;voicesdk;voiceaudio;voice;net;view"

"$top/tools/fuzz.sh" "${ZELTO_FUZZ_SECONDS:-60}" || failed+=(fuzz)
finish
