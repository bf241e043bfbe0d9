#!/usr/bin/env bash
# Runs one test program for scripts/sanitize (its CMAKE_CROSSCOMPILING_EMULATOR, so ctest and the
# test listing at build time start every test program through it). The sanitizers' reports of the
# program and of every program it starts go to files named after the test in
# $VELQUOR_SANITIZER_REPORTS, and each is printed to the test's own error output: a test with a
# report fails, and its output shows the cause.
set -u
reports="${VELQUOR_SANITIZER_REPORTS:-}"
if [ -z "$reports" ]; then
  exec "$@"
fi
name=""
for arg in "$@"; do
  case "$arg" in
    --gtest_filter=*) name="${arg#--gtest_filter=}" ;;
  esac
done
# A program run without a filter (listing its tests at build time, a build step) goes by its name.
[ -n "$name" ] || name="$(basename "$1")"
prefix="$reports/$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_')"
rm -f "$prefix".asan.* "$prefix".ubsan.* "$prefix".tsan.*
# The later log_path wins over the one scripts/sanitize set for programs outside a test.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:log_path=$prefix.asan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$prefix.ubsan"
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:log_path=$prefix.tsan"
"$@"
status=$?
shopt -s nullglob
found=("$prefix".asan.* "$prefix".ubsan.* "$prefix".tsan.*)
for report in "${found[@]}"; do
  {
    echo "==== sanitizer report $(basename "$report") ===="
    cat "$report"
  } >&2
done
if ((${#found[@]})) && [ "$status" -eq 0 ]; then
  status=1
fi
exit "$status"
