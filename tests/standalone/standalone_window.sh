#!/usr/bin/env bash
# Starts the standalone program under a virtual X display, waits for its
# window, closes it through the window, and expects a clean exit.
set -euo pipefail
program="$1"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }

. "$(dirname "$0")/../support/under_xvfb.sh"
. "$(dirname "$0")/../support/program_window.sh"

"$program" >"$home/out.log" 2>&1 &
pid=$!

wait_for_window "$pid" || { cat "$home/out.log"; kill "$pid" 2>/dev/null; exit 1; }
echo "window $window is up"

close_program_window "$pid" || true

status=0
for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" || status=$?
        echo "program exited with status $status"
        exit "$status"
    fi
    sleep 0.1
done
echo "program did not exit after its window was closed"
kill -9 "$pid" 2>/dev/null || true
cat "$home/out.log"
exit 1
