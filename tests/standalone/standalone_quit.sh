#!/usr/bin/env bash
# The standalone program ends as the system asks it to: SIGTERM (logout,
# shutdown, process managers), SIGHUP (a closed terminal) and SIGINT quit it
# the way its close button does. Runs one after the other in one private
# home under a virtual X display. Before each start the test puts a sound
# into the program's settings ("filterState") with one value changed and
# without the "splitKey" property that every save writes, so the settings after
# the signal show both that the program saved and what it saved:
#   0. the close button: the starting sound is saved (the reference);
#   1. sound A, SIGTERM: status 0 within 5 s, no run flag, A saved, and A
#      still there after a restart closed by its window;
#   2. sound B, SIGHUP: the same;
#   3. sound A, SIGINT: the same; no start so far reported an unclean exit
#      or wrote a crash file;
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

fail() { echo "FAIL: $*"; tail -n 20 "$home/out.log" 2>/dev/null; tail -n 20 "$logs/orvo.log" 2>/dev/null; exit 1; }

pid=""
start()
{
    "$program" >"$home/out.log" 2>&1 &
    pid=$!
    wait_for_window "$pid" || fail "the program showed no window"
    sleep 0.5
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
    close_program_window "$pid" || true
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
elif command == 'saved':
    print('yes' if re.search(r'<LODESTAR21 [^>]*\bsplitKey="', xml) else 'no')
else:
    # "seed ID VALUE": the sound with that float parameter changed and no
    # "splitKey" property, written back into the settings file.
    pid, value = args[0], float(args[1])
    xml = re.sub(r'(<PARAM id="%s" value=")[^"]*"' % pid, r'\g<1>%r"' % value, xml)
    bits = '%x' % struct.unpack('<I', struct.pack('<f', value))[0]
    xml = re.sub(r'((?:^|[";])%s=)[0-9a-f]+' % pid, r'\g<1>' + bits, xml)
    xml = re.sub(r' splitKey="[^"]*"', '', xml, count=1)
    body = xml.encode('utf-8')
    block = struct.pack('<II', 0x21324356, len(body)) + body + b'\0'
    chars = []
    for i in range((len(block) * 8 + 5) // 6):
        digit = 0
        for b in range(6):
            bit = i * 6 + b
            if bit // 8 < len(block) and block[bit // 8] >> (bit % 8) & 1:
                digit |= 1 << b
        chars.append(alphabet[digit])
    encoded = '%d.%s' % (len(block), ''.join(chars))
    text = re.sub(r'(name="filterState" val=")[^"]*"', lambda m: m.group(1) + encoded + '"', text)
    open(source, 'w', encoding='utf-8').write(text)
PY
}

unclean_reports() { grep -c "did not close properly" "$logs/orvo.log" || true; }
crash_files() { find "$logs" -name 'crash-*.txt' | wc -l; }
expect_saved()
{
    local got
    [ "$(state "$settings" saved)" = yes ] || fail "$2: the program saved no sound"
    got=$(state "$settings" value osc2Fine)
    [ "$got" = "$1" ] || fail "$2: osc2Fine is $got, not $1"
}

# One signal: a seeded sound, the signal, the sound saved; then a restart
# closed by its window keeps it.
signal_round()
{
    state "$settings" seed osc2Fine "$2"
    [ "$(state "$settings" saved)" = no ] || fail "the seeded sound already looks saved"
    start
    quit_by "$1"
    expect_saved "$2" "the sound at SIG$1"
    start
    close_window
    expect_saved "$2" "the sound after the restart that followed SIG$1"
}

# 0. The reference sound, saved by the close button; A and B differ from it.
start
close_window
[ "$(state "$settings" saved)" = yes ] || fail "the close button saved no sound"
[ "$(state "$settings" value osc2Fine)" != 31.25 ] || fail "the reference already holds sound A"

# 1.-3. SIGTERM, SIGHUP, SIGINT.
signal_round TERM 31.25
signal_round HUP -12.5
signal_round INT 31.25
[ "$(unclean_reports)" = 0 ] || fail "a start reported an unclean exit"
[ "$(crash_files)" = 0 ] || fail "a start wrote a crash file"
echo "each sound was saved at the signal and came back after the restart; no unclean exit was reported"

# 4. and 5. SIGKILL is still an unclean exit.
start
{ kill -KILL "$pid"; wait_for_exit 5; } 2>/dev/null
ls "$logs"/running-*.flag >/dev/null 2>&1 || fail "SIGKILL left no run flag"
start
close_window
[ "$(unclean_reports)" = 1 ] || fail "the start after SIGKILL reported $(unclean_reports) unclean exits"
[ "$(crash_files)" = 1 ] || fail "the start after SIGKILL wrote $(crash_files) crash files"
echo "SIGKILL: reported as an unclean exit, with a crash file"
