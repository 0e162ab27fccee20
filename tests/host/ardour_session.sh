#!/usr/bin/env bash
# Orvo in Ardour, headless (Dummy backend, no display, no sound card).
#
#   ardour_session.sh /path/to/Orvo.vst3 [program] [parameter label] [value]
#
# Ardour's own scanner finds the bundle; a new session gets a MIDI track with
# Orvo, a factory program, one edit on top of it and four chords; Ardour
# saves it, renders it, opens it again and saves it once more. Passes when
# the render sounds (no NaN or infinity, no clipping), the program and the
# edit come back, every value Ardour shows comes back, and Orvo's own saved
# state is the same before and after the reopen. Exit 77: Ardour is missing.
set -euo pipefail

bundle=${1:?usage: $0 /path/to/Orvo.vst3 [program] [parameter] [value]}
program=${2:-5}
tweak_label=${3:-Osc 2 Fine}
tweak_value=${4:-0.8125}
[ -d "$bundle" ] || { echo "no bundle at $bundle"; exit 1; }
bundle=$(cd "$bundle" && pwd)

lua_tool=$(ls /usr/bin/ardour*-lua 2>/dev/null | sort -V | tail -n 1 || true)
export_tool=$(ls /usr/bin/ardour*-export 2>/dev/null | sort -V | tail -n 1 || true)
ardour_lib=$(ls -d /usr/lib/ardour[0-9]* 2>/dev/null | sort -V | tail -n 1 || true)
scanner="$ardour_lib/ardour-vst3-scanner"
if [ ! -x "$lua_tool" ] || [ ! -x "$export_tool" ] || [ ! -x "$scanner" ]; then
    echo "Ardour is not installed (scripts/deps.sh installs it)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export XDG_DOCUMENTS_DIR="$HOME/Documents"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DOCUMENTS_DIR" "$work/empty" "$work/lua" "$work/log"
# Only Orvo: every other plug-in search path is an empty folder.
export LV2_PATH="$work/empty" LADSPA_PATH="$work/empty" VST_PATH="$work/empty" LXVST_PATH="$work/empty"
unset VST3_PATH
cp -r "$bundle" "$HOME/.vst3/"
# Ardour trusts its cache only when the module is older than the cache file,
# to the second; a module copied in the second of the scan would be skipped.
find "$HOME/.vst3" -exec touch -d '-1 minute' {} +
session="$work/session"
log="$work/log"

fail()
{
    echo "ardour: FAIL $*"
    for f in "$log"/*; do
        [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 25 "$f"; }
    done
    exit 1
}

# Runs one of Ardour's tools under a deadline. Ardour 7's export tool now and
# then aborts on a damaged heap as it tears its export graph down, or hangs,
# on a loaded machine (seen about once in fifteen runs; not with its own
# synth, and memcheck finds nothing in Orvo over the same render), so a run
# that a signal or the deadline ends is tried once more, and said so.
#   attempt <log name> <command...>; "ARDOUR_RETRY_SETUP" runs before a retry.
attempt()
{
    local name=$1 rc=0
    shift
    timeout -k 5 60 "$@" >"$log/$name.out" 2>&1 || rc=$?
    if [ "$rc" -ge 124 ]; then
        echo "ardour: $name ended by a signal or the deadline (status $rc); trying once more"
        tail -n 5 "$log/$name.out"
        eval "${ARDOUR_RETRY_SETUP:-:}"
        rc=0
        timeout -k 5 60 "$@" >"$log/$name.out" 2>&1 || rc=$?
    fi
    return "$rc"
}

# Ardour's headless tools only read the scanner's cache.
attempt scan env LD_LIBRARY_PATH="$ardour_lib" "$scanner" -f "$HOME/.vst3/$(basename "$bundle")" \
    || fail "the VST3 scanner failed"
ls "$XDG_CACHE_HOME"/ardour*/vst/*.v3i >/dev/null 2>&1 || fail "the VST3 scanner wrote no cache"

cat >"$work/lua/create.lua" <<'LUA'
local dir, name, program, tweak_label, tweak_value, facts = arg[1], arg[2], tonumber(arg[3]), arg[4], tonumber(arg[5]), arg[6]
local out = assert(io.open(facts, "w"))
local function fact(k, v) out:write(k .. "=" .. tostring(v) .. "\n"); out:flush() end
local function die(msg) fact("error", msg); out:close(); print("ERROR: " .. msg); os.exit(1) end

if not create_session(dir, name, 48000) then die("create_session failed") end
local pi = ARDOUR.LuaAPI.new_plugin_info("Orvo", ARDOUR.PluginType.VST3)
if pi:isnil() then die("Orvo is not in Ardour's VST3 list") end
local tl = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
  true, pi, nil, nil, 1, "Orvo", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
if tl:size() ~= 1 then die("new_midi_track failed") end
local tr = tl:front()
local proc = tr:the_instrument()
if proc:isnil() then die("the track has no instrument") end
local plug = proc:to_insert():plugin(0)
local n = plug:parameter_count()
fact("param_count", n)

-- Ardour plays in, at the plug-in's first block, the values it read when it
-- made the plug-in; a user chooses a program after that.
ARDOUR.LuaAPI.usleep(300000)

local uid = plug:unique_id()
local pr = plug:preset_by_uri(string.format("VST3-P:%s:%04d", uid, program))
if pr == nil then die("no factory program " .. program) end
local function values()
  local v = {}
  for i = 0, n - 1 do v[i] = ARDOUR.LuaAPI.get_processor_param(proc, i, true) end
  return v
end
local before = values()
if not plug:load_preset(pr) then die("load_preset failed for program " .. program) end
ARDOUR.LuaAPI.usleep(300000)
local after = values()
local changed = 0
for i = 0, n - 1 do if math.abs(after[i] - before[i]) > 1e-6 then changed = changed + 1 end end
fact("program_uri", pr.uri); fact("program_label", pr.label); fact("changed_by_program", changed)

local tweak = -1
for i = 0, n - 1 do if plug:parameter_label(i) == tweak_label then tweak = i; break end end
if tweak < 0 then die("no parameter labelled '" .. tweak_label .. "'") end
ARDOUR.LuaAPI.set_processor_param(proc, tweak, tweak_value)
ARDOUR.LuaAPI.usleep(300000)
fact("tweak_index", tweak)
fact("tweak_value", string.format("%.6f", ARDOUR.LuaAPI.get_processor_param(proc, tweak, true)))

-- A 5 s MIDI region (it sets the session range) with four chords.
local sr = Session:nominal_sample_rate()
local reg = tr:bounce_range(0, 5 * sr, ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(), false, "chords")
if reg:isnil() then die("could not make a MIDI region") end
Session:begin_reversible_command("insert region")
tr:playlist():add_region(reg, Temporal.timepos_t(0), 1, false)
Session:commit_reversible_command(nil)
local mm = reg:to_midiregion():model()
local cmd = mm:new_note_diff_command("chords")
for c, notes in ipairs({ {60, 64, 67}, {57, 60, 64}, {53, 57, 60, 65}, {55, 59, 62, 67} }) do
  for _, k in ipairs(notes) do
    cmd:add(ARDOUR.LuaAPI.new_noteptr(1, Temporal.Beats((c - 1) * 2, 0), Temporal.Beats(1, 960), k, 100))
  end
end
mm:apply_command(Session, cmd)

for i = 0, n - 1 do out:write(string.format("value.%d=%.6f\n", i, ARDOUR.LuaAPI.get_processor_param(proc, i, true))) end
Session:save_state("", false, false, false, false, false)
fact("created", "ok")
out:close()
Session:close()
LUA

cat >"$work/lua/verify.lua" <<'LUA'
local dir, name, facts, result = arg[1], arg[2], arg[3], arg[4]
local F = {}
for line in io.lines(facts) do local k, v = line:match("^([^=]+)=(.*)$"); if k then F[k] = v end end
local out = assert(io.open(result, "w"))
local function fact(k, v) out:write(k .. "=" .. tostring(v) .. "\n"); out:flush() end
local function die(msg) fact("error", msg); out:close(); print("ERROR: " .. msg); os.exit(1) end

if not load_session(dir, name) then die("load_session failed") end
local r = Session:route_by_name("Orvo")
if r:isnil() then die("the Orvo track is missing after the reopen") end
local proc = r:the_instrument()
if proc:isnil() then die("the instrument is missing after the reopen") end
local plug = proc:to_insert():plugin(0)
fact("program_uri", plug:last_preset().uri)

local n = plug:parameter_count()
local bad, first = 0, ""
for i = 0, n - 1 do
  local v = ARDOUR.LuaAPI.get_processor_param(proc, i, true)
  local want = tonumber(F["value." .. i] or "nan")
  if not (math.abs(v - want) <= 1e-4) then
    bad = bad + 1
    if bad <= 5 then first = first .. string.format(" [%s: saved %.4f, now %.4f]", plug:parameter_label(i), want, v) end
  end
end
fact("value_mismatches", bad); fact("value_mismatch_examples", first)
fact("tweak_value", string.format("%.6f", ARDOUR.LuaAPI.get_processor_param(proc, tonumber(F.tweak_index), true)))
Session:save_state("reopened", false, false, false, false, false)
fact("verified", "ok")
out:close()
Session:close()
LUA

ARDOUR_RETRY_SETUP='rm -rf "$session" "$work/facts1"' \
    attempt create "$lua_tool" "$work/lua/create.lua" "$session" orvo "$program" "$tweak_label" "$tweak_value" "$work/facts1" \
    || true
grep -q '^created=ok' "$work/facts1" 2>/dev/null || fail "could not build the session: $(grep '^error=' "$work/facts1" 2>/dev/null)"

wav="$work/render.wav"
ARDOUR_RETRY_SETUP='rm -f "$wav"' attempt export "$export_tool" -b float -o "$wav" "$session" orvo || true
[ -s "$wav" ] || fail "Ardour rendered nothing"

ARDOUR_RETRY_SETUP='rm -f "$work/facts2"' attempt verify "$lua_tool" "$work/lua/verify.lua" "$session" orvo "$work/facts1" "$work/facts2" || true
grep -q '^verified=ok' "$work/facts2" 2>/dev/null || fail "could not reopen the session: $(grep '^error=' "$work/facts2" 2>/dev/null)"

python3 - "$wav" "$session/orvo.ardour" "$session/reopened.ardour" >"$work/analysis" <<'PY' || fail "could not read the render or the sessions"
import array, base64, math, re, struct, sys
wav, first, reopened = sys.argv[1:4]

data = open(wav, 'rb').read()
pos, channels, samples = 12, 0, None
while pos + 8 <= len(data):
    chunk, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    if chunk == b'fmt ':
        tag, channels, _, _, _, bits = struct.unpack('<HHIIHH', body[:16])
        if tag == 0xFFFE:
            tag = struct.unpack('<H', body[24:26])[0]
        assert tag == 3 and bits == 32, 'not a float WAV'
    elif chunk == b'data':
        samples = array.array('f')
        samples.frombytes(body[:len(body) // 4 * 4])
    pos += 8 + size + (size & 1)
finite = [x for x in samples if math.isfinite(x)]
rms = math.sqrt(sum(x * x for x in finite) / max(1, len(finite)))
print('seconds=%.2f' % (len(samples) / max(1, channels) / 48000.0))
print('nonfinite=%d' % (len(samples) - len(finite)))
print('clipped=%d' % sum(1 for x in finite if abs(x) >= 0.999))
print('rms_db=%.1f' % (20 * math.log10(rms) if rms > 0 else -999.0))

def orvo_state(path):
    text = open(path, encoding='utf-8').read()
    m = re.search(r'<Processor [^>]*type="vst3"[^>]*>.*?<chunk>([^<]*)</chunk>', text, re.S)
    raw = base64.b64decode(m.group(1))
    head = re.search(rb'presetName="([^"]*)"', raw)
    return dict(re.findall(rb'<PARAM id="([^"]+)" value="([^"]*)"', raw)), head.group(1).decode() if head else ''

a, name_a = orvo_state(first)
b, name_b = orvo_state(reopened)
diff = sorted(set(k for k in a if b.get(k) != a[k]) | set(k for k in b if k not in a))
print('state_params=%d' % len(a))
print('state_mismatches=%d' % len(diff))
print('state_mismatch_examples=%s' % ' '.join('%s:%s->%s' % (k.decode(), a.get(k, b'-').decode(), b.get(k, b'-').decode()) for k in diff[:5]))
print('preset_name=%s' % name_a)
print('preset_name_reopened=%s' % name_b)
PY

get() { sed -n "s/^$2=//p" "$1" | head -n 1; }
problems=()
awk -v v="$(get "$work/analysis" rms_db)" 'BEGIN { exit !(v > -50) }' || problems+=("the render is silent ($(get "$work/analysis" rms_db) dBFS)")
[ "$(get "$work/analysis" nonfinite)" = 0 ] || problems+=("the render has $(get "$work/analysis" nonfinite) NaN or infinite samples")
[ "$(get "$work/analysis" clipped)" = 0 ] || problems+=("the render clips in $(get "$work/analysis" clipped) samples")
[ "$(get "$work/facts1" changed_by_program)" -gt 0 ] || problems+=("the program changed no value Ardour shows")
[ "$(get "$work/facts2" program_uri)" = "$(get "$work/facts1" program_uri)" ] || problems+=("the program did not come back")
[ "$(get "$work/facts2" tweak_value)" = "$(get "$work/facts1" tweak_value)" ] \
    || problems+=("'$tweak_label' was saved as $(get "$work/facts1" tweak_value) and came back as $(get "$work/facts2" tweak_value)")
[ "$(get "$work/facts2" value_mismatches)" = 0 ] \
    || problems+=("$(get "$work/facts2" value_mismatches) values differ after the reopen:$(get "$work/facts2" value_mismatch_examples)")
[ "$(get "$work/analysis" state_params)" -ge 670 ] || problems+=("Orvo's saved state holds $(get "$work/analysis" state_params) parameters")
[ "$(get "$work/analysis" state_mismatches)" = 0 ] \
    || problems+=("Orvo's saved state differs after the reopen: $(get "$work/analysis" state_mismatch_examples)")
[ "$(get "$work/analysis" preset_name)" = "$(get "$work/facts1" program_label)" ] \
    || problems+=("Orvo saved the sound as '$(get "$work/analysis" preset_name)', not '$(get "$work/facts1" program_label)'")
[ "$(get "$work/analysis" preset_name_reopened)" = "$(get "$work/facts1" program_label)" ] \
    || problems+=("the reopened sound is '$(get "$work/analysis" preset_name_reopened)'")

summary="program '$(get "$work/facts1" program_label)' ($(get "$work/facts1" changed_by_program) values changed), '$tweak_label' $(get "$work/facts2" tweak_value), render $(get "$work/analysis" seconds) s at $(get "$work/analysis" rms_db) dBFS RMS"
if [ ${#problems[@]} -gt 0 ]; then
    for p in "${problems[@]}"; do echo "problem: $p"; done
    fail "$summary"
fi
echo "ardour: PASS $summary"
