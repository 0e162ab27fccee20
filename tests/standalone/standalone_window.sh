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

# No window manager runs here: focus the window and use the close shortcut,
# then fall back to the title bar's close button.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
xdotool key --window "$window" alt+F4 || true
for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" $((WIDTH - 12)) 12 click 1 || true
fi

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
