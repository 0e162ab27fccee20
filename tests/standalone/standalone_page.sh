#!/usr/bin/env bash
# Starts the standalone program under a virtual X display, waits for the page
# to connect, takes a screenshot of the window (the page must show: not all
# black), closes the window and expects the program, the page view helper
# and WebKit's processes to be gone.
#   standalone_page.sh <Standalone/Orvo> [folder for the screenshot]
set -euo pipefail
program="$1"
shots="${2:-}"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }

. "$(dirname "$0")/../support/under_xvfb.sh"
. "$(dirname "$0")/../support/program_window.sh"
trap 'kill -9 "${pid:-}" 2>/dev/null || true; rm -rf "$home"' EXIT
log="$XDG_CONFIG_HOME/LODESTAR21/Logs/orvo.log"

"$program" >"$home/out.log" 2>&1 &
pid=$!

fail() { echo "$1"; cat "$home/out.log" | tail -20; [ -f "$log" ] && tail -20 "$log"; exit 1; }

for _ in $(seq 1 300); do
    grep -q "page connected" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "program ended before the page connected"
    sleep 0.1
done
grep -q "page connected" "$log" 2>/dev/null || fail "the page did not connect"

# The window and the helper may be a moment behind the page's connection
# on a busy machine.
window="" helper=""
for _ in $(seq 1 100); do
    [ -n "$window" ] || window=$(xdotool search --onlyvisible --name '^Orvo$' 2>/dev/null | head -n 1 || true)
    [ -n "$helper" ] || helper=$(pgrep -P "$pid" -x orvo-pageview || true)
    [ -n "$window" ] && [ -n "$helper" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no window"

# The helper and WebKit's processes below it.
[ -n "$helper" ] || fail "no page view helper runs"
descendants="$helper $(pgrep -P "$helper" | tr '\n' ' ')"
echo "helper processes: $descendants"

# The first paint of the software-rendered view can come seconds after the
# connection on a busy machine: look at the window's inside until the page
# shows. Before it does the view is one flat colour (black, or WebKit's light
# blank page); the page is dark with lighter controls on it.
shot="${shots:-$home}/standalone-page.png"
shows() { awk -v m="$1" -v d="$2" 'BEGIN { exit !(m > 0.05 && m < 0.5 && d > 0.03) }'; }
mean=0 spread=0
for _ in $(seq 1 40); do
    sleep 0.5
    import -window "$window" "$shot"
    read -r mean spread < <(convert "$shot" -crop 90%x80%+40+60 -colorspace Gray -format "%[fx:mean] %[fx:standard_deviation]\n" info:)
    shows "$mean" "$spread" && break
done
echo "window brightness $mean, spread $spread (screenshot $shot)"
shows "$mean" "$spread" || fail "the page does not show in the window"

close_program_window "$pid" || fail "program did not exit after its window was closed"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "program exited with status $status"

# Ended processes may linger as zombies of whoever adopted them.
alive() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null || true)
    [ -n "$state" ] && [ "$state" != "Z" ]
}
for _ in $(seq 1 50); do
    left=""
    for p in $descendants; do alive "$p" && left="$left $p"; done
    [ -z "$left" ] && break
    sleep 0.1
done
[ -z "$left" ] || fail "helper processes left running:$left"
echo "the page showed and no helper is left"
