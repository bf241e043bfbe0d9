#!/usr/bin/env bash
# Runs a program on a private X11 display: an Xvfb server of its own (no TCP listener), the xcb
# platform, and the server stopped when the program ends. Usage: under_xvfb.sh PROGRAM [ARGS...]
set -euo pipefail
work="$(mktemp -d)"
server=""
cleanup() {
    if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display number and writes it to the descriptor given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
server=$!
exec 3>&-
for _ in $(seq 1 100); do
    [[ -s "$work/display" ]] && break
    if ! kill -0 "$server" 2>/dev/null; then cat "$work/xvfb.log" >&2; exit 1; fi
    sleep 0.05
done
if [[ ! -s "$work/display" ]]; then echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
"$@"
