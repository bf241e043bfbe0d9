#!/usr/bin/env bash
# The two halves of the whole build (test_suite, then benches beside the tests) make together
# exactly what the whole build makes, and the first half holds no step of a benchmark.
# Usage: build_halves_test.sh <ninja> <build folder>
set -euo pipefail
ninja="$1" build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$ninja" -C "$build" -t commands all | sort -u >"$work/all"
"$ninja" -C "$build" -t commands test_suite | sort -u >"$work/test_suite"
"$ninja" -C "$build" -t commands benches | sort -u >"$work/benches"
sort -u "$work/test_suite" "$work/benches" >"$work/halves"
status=0
if ! cmp -s "$work/all" "$work/halves"; then
    echo "steps of the whole build in neither half:"
    comm -23 "$work/all" "$work/halves" | cut -c1-400
    echo "steps of a half that the whole build does not make:"
    comm -13 "$work/all" "$work/halves" | cut -c1-400
    status=1
fi
if grep -q 'bench/CMakeFiles/' "$work/test_suite"; then
    echo "benchmark steps in test_suite:"
    grep 'bench/CMakeFiles/' "$work/test_suite" | cut -c1-400
    status=1
fi
echo "$(wc -l <"$work/all") steps: $(wc -l <"$work/test_suite") before the tests, $(wc -l <"$work/benches") of the benchmarks"
exit "$status"
