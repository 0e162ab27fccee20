#!/usr/bin/env bash
# The standalone program ends as the system asks it to: SIGTERM (logout,
# shutdown, process managers), SIGHUP (a closed terminal) and SIGINT quit it
# the way its close button does. Runs one after the other in one private
# home under a virtual X display; the sound is changed and read back through
# the window's own "Load a saved state..." and "Save current state...":
#   0. the close button: the starting sound is saved (the reference);
#   1. sound A loaded, SIGTERM: status 0 within 5 s, no run flag, A saved;
#   2. A came back; sound B loaded, SIGHUP: the same, B saved;
#   3. B came back; A loaded, SIGINT: the same, A saved; no start so far
#      reported an unclean exit or wrote a crash file;
#   4. SIGKILL: the run flag stays;
#   5. that run is reported as an unclean exit and gets a crash file.
set -euo pipefail
program="$1"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }

. "$(dirname "$0")/../support/under_xvfb.sh"
. "$(dirname "$0")/../support/program_window.sh"
trap 'kill -9 "${pid:-}" 2>/dev/null || true; rm -rf "$home"' EXIT
logs="$XDG_CONFIG_HOME/LODESTAR21/Logs"
settings="$HOME/.config/Orvo.settings"
documents="$XDG_DOCUMENTS_DIR"
store="$home/states"
mkdir -p "$store"

fail() { echo "FAIL: $*"; tail -n 20 "$home/out.log" 2>/dev/null; tail -n 20 "$logs/orvo.log" 2>/dev/null; exit 1; }

pid=""
start()
{
    "$program" >"$home/out.log" 2>&1 &
    pid=$!
    wait_for_window "$pid" || fail "the program showed no window"
    sleep 0.5
}

click_at()
{
    xdotool mousemove --sync "$1" "$2"
    sleep 0.2
    xdotool mousedown 1
    sleep 0.1
    xdotool mouseup 1
}

# The window's "Options" menu, then one of its items.
readonly saveItem=55 loadItem=76
options()
{
    eval "$(xdotool getwindowgeometry --shell "$window")"
    click_at $((X + 30)) $((Y + 12))
    sleep 0.4
    click_at $((X + 118)) $((Y + $1))
}

dialog=""
dialog_origin()
{
    dialog=""
    for _ in $(seq 1 50); do
        dialog=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    [ -n "$dialog" ] || fail "no \"$1\" dialog"
    sleep 0.2
    eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
}

dialog_gone()
{
    for _ in $(seq 1 50); do
        xdotool getwindowname "$dialog" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "the dialog stayed open"
}

# Loads a state file: it is the only file in the folder the dialog shows,
# so the first row of its list.
load_state()
{
    rm -f "$documents"/*
    cp "$1" "$documents/load.state"
    options "$loadItem"
    dialog_origin "Load a saved state"
    xdotool mousemove --sync $((DX + 76)) $((DY + 93))
    sleep 0.2
    xdotool click --repeat 2 --delay 80 1
    dialog_gone
}

# Saves the program's current sound into a file of the store.
save_state()
{
    rm -f "$documents"/*
    options "$saveItem"
    dialog_origin "Save current state"
    click_at $((DX + 306)) $((DY + 435))
    sleep 0.3
    xdotool type --delay 30 "current.state"
    xdotool key Return
    for _ in $(seq 1 50); do
        [ -s "$documents/current.state" ] && break
        sleep 0.1
    done
    [ -s "$documents/current.state" ] || fail "\"Save current state...\" wrote nothing"
    sleep 0.3
    mv "$documents/current.state" "$store/$1"
}

status=""
wait_for_exit()
{
    local limit="$1" tenths=0
    while kill -0 "$pid" 2>/dev/null; do
        [ "$tenths" -ge $((limit * 10)) ] && { kill -9 "$pid"; fail "still running ${limit} s after being asked to end"; }
        sleep 0.1
        tenths=$((tenths + 1))
    done
    status=0
    { wait "$pid"; } 2>/dev/null || status=$?
}

close_window()
{
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
    xdotool key --window "$window" alt+F4 || true
    sleep 0.5
    if kill -0 "$pid" 2>/dev/null; then
        eval "$(xdotool getwindowgeometry --shell "$window")"
        xdotool mousemove --window "$window" $((WIDTH - 12)) 12 click 1 || true
    fi
    wait_for_exit 10
    [ "$status" = 0 ] || fail "closing the window gave status $status"
}

quit_by()
{
    kill "-$1" "$pid"
    wait_for_exit 5
    [ "$status" = 0 ] || fail "SIG$1 gave status $status"
    ls "$logs"/running-*.flag >/dev/null 2>&1 && fail "SIG$1 left the run flag"
    echo "SIG$1: status 0, no run flag left"
}

# The program's saved state: "settings" (what the last quit saved) or a
# file. "value ID" prints a parameter's saved value; "with ID VALUE OUT"
# writes the state with that float parameter changed.
state()
{
    python3 - "$@" <<'PY'
import re, struct, sys
source, command, args = sys.argv[1], sys.argv[2], sys.argv[3:]
if source.endswith('.settings'):
    # JUCE's MemoryBlock base 64: "size." then its own alphabet, 6 bits at a time, low bits first.
    text = open(source, encoding='utf-8').read()
    size, encoded = re.search(r'name="filterState" val="(\d+)\.([^"]*)"', text).groups()
    alphabet = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+'
    block = bytearray(int(size))
    for i, c in enumerate(encoded):
        digit = alphabet.index(c)
        for b in range(6):
            bit = i * 6 + b
            if digit >> b & 1 and bit // 8 < len(block):
                block[bit // 8] |= 1 << (bit % 8)
else:
    block = open(source, 'rb').read()
# JUCE's binary XML: a magic word, the length, the text.
xml = bytes(block[8:8 + struct.unpack('<I', block[4:8])[0]]).decode('utf-8').rstrip('\0')
if command == 'value':
    print(re.search(r'<PARAM id="%s" value="([^"]*)"' % args[0], xml).group(1))
else:
    pid, value, out = args[0], float(args[1]), args[2]
    xml = re.sub(r'(<PARAM id="%s" value=")[^"]*"' % pid, r'\g<1>%r"' % value, xml)
    bits = '%x' % struct.unpack('<I', struct.pack('<f', value))[0]
    xml = re.sub(r'((?:^|[";])%s=)[0-9a-f]+' % pid, r'\g<1>' + bits, xml)
    text = xml.encode('utf-8') + b'\0'
    open(out, 'wb').write(struct.pack('<II', 0x21324356, len(text)) + text)
PY
}

unclean_reports() { grep -c "did not close properly" "$logs/orvo.log" || true; }
crash_files() { find "$logs" -name 'crash-*.txt' | wc -l; }
expect_saved()
{
    local got
    got=$(state "$1" value osc2Fine)
    [ "$got" = "$2" ] || fail "$3: osc2Fine is $got, not $2"
}

# 0. The reference sound, saved by the close button; A and B differ from it.
start
close_window
state "$settings" with osc2Fine 31.25 "$store/A.state"
state "$settings" with osc2Fine -12.5 "$store/B.state"
[ "$(state "$settings" value osc2Fine)" != 31.25 ] || fail "the reference already holds sound A"

# 1. SIGTERM.
start
load_state "$store/A.state"
quit_by TERM
expect_saved "$settings" 31.25 "the sound at SIGTERM"

# 2. Back after SIGTERM; SIGHUP.
start
save_state after-term.state
expect_saved "$store/after-term.state" 31.25 "the sound after the restart that followed SIGTERM"
load_state "$store/B.state"
quit_by HUP
expect_saved "$settings" -12.5 "the sound at SIGHUP"

# 3. Back after SIGHUP; SIGINT.
start
save_state after-hup.state
expect_saved "$store/after-hup.state" -12.5 "the sound after the restart that followed SIGHUP"
load_state "$store/A.state"
quit_by INT
expect_saved "$settings" 31.25 "the sound at SIGINT"
[ "$(unclean_reports)" = 0 ] || fail "a start reported an unclean exit"
[ "$(crash_files)" = 0 ] || fail "a start wrote a crash file"
echo "each sound came back after the restart; no unclean exit was reported"

# 4. and 5. SIGKILL is still an unclean exit.
start
{ kill -KILL "$pid"; wait_for_exit 5; } 2>/dev/null
ls "$logs"/running-*.flag >/dev/null 2>&1 || fail "SIGKILL left no run flag"
start
close_window
[ "$(unclean_reports)" = 1 ] || fail "the start after SIGKILL reported $(unclean_reports) unclean exits"
[ "$(crash_files)" = 1 ] || fail "the start after SIGKILL wrote $(crash_files) crash files"
echo "SIGKILL: reported as an unclean exit, with a crash file"
