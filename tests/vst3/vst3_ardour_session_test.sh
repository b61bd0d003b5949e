#!/usr/bin/env bash
# Ardour as the host of a project: its headless Lua session host (ardour7-lua, Dummy audio
# backend at 48 kHz) puts Kantorel on a MIDI track, sets three parameters, lets the engine
# process, and saves the project; a second run reopens it and must find the settings restored
# from the saved chunk, which must hold the texts the chunk format gives them.
#   usage: vst3_ardour_session_test.sh <path to Kantorel.vst3>
set -euo pipefail
bundle=$(realpath "$1")
lua=$(ls /usr/bin/ardour*-lua 2>/dev/null | sort | tail -n 1 || true)
scanner=$(ls /usr/lib/ardour*/ardour-vst3-scanner 2>/dev/null | sort | tail -n 1 || true)
if [ -z "$lua" ] || [ -z "$scanner" ]; then
  echo "Ardour's Lua session host or VST3 scanner not found (package ardour missing)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.vst3"
ln -s "$bundle" "$work/home/.vst3/Kantorel.vst3"
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config"
# A session finds plug-ins through the scanner's cache, as Ardour's own start-up does.
LD_LIBRARY_PATH=$(dirname "$scanner") timeout 120 "$scanner" -q -f "$work/home/.vst3/Kantorel.vst3"

cat > "$work/create.lua" <<EOF
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the dummy engine did not start")
create_session("$work/session", "organ", 48000)
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Organ",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local proc = ARDOUR.LuaAPI.new_plugin(Session, "Kantorel", ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "Ardour could not instantiate Kantorel")
assert(tracks:front():add_processor_by_index(proc, 0, nil, true) == 0, "the track refused Kantorel")
local plugin = proc:to_insert():plugin(0)
assert(plugin:parameter_label(4) == "Pryncypał 8'", "parameter 4: " .. plugin:parameter_label(4))
assert(plugin:parameter_label(19) == "Głośność", "parameter 19: " .. plugin:parameter_label(19))
assert(ARDOUR.LuaAPI.get_processor_param(proc, 19, true) == 70, "volume does not start at 70")
assert(ARDOUR.LuaAPI.set_processor_param(proc, 12, 1.0), "cannot draw Trąbka")
assert(ARDOUR.LuaAPI.set_processor_param(proc, 19, 40.0), "cannot set the volume")
assert(ARDOUR.LuaAPI.set_processor_param(proc, 21, 57.5), "cannot set the room size")
ARDOUR.LuaAPI.usleep(300000)
assert(proc:signal_latency() == 576, "latency " .. proc:signal_latency())
assert(Session:save_state("", false, false, false, false, false) == 0, "saving failed")
print("created")
EOF

cat > "$work/reopen.lua" <<EOF
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the dummy engine did not start")
load_session("$work/session", "organ")
local proc = Session:route_by_name("Organ"):nth_plugin(0)
assert(not proc:isnil() and proc:name() == "Kantorel", "Kantorel is not back on its track")
local function near(index, expected)
  local value = ARDOUR.LuaAPI.get_processor_param(proc, index, true)
  assert(math.abs(value - expected) < 1e-4, "parameter " .. index .. " is " .. value .. ", not " .. expected)
end
near(4, 1.0)    -- Pryncypał, untouched
near(12, 1.0)   -- Trąbka
near(19, 40.0)  -- volume, stored as a fraction: 39.9999961853 in the chunk
near(21, 57.5)  -- room size
near(22, 1.0)   -- room switch, untouched
print("reopened")
EOF

if ! timeout 180 "$lua" "$work/create.lua" >"$work/create.log" 2>&1 || ! grep -q '^created' "$work/create.log"; then
  cat "$work/create.log" >&2
  echo "FAIL: creating the project with Kantorel" >&2
  exit 1
fi
# The chunk inside the project file (base64 in <chunk>) holds the parameter texts.
chunk=$(sed -n 's:.*<chunk>\(.*\)</chunk>.*:\1:p' "$work/session/organ.ardour" | head -n 1 | base64 -d | tr '\0' '|')
for expected in '|__dpf_parameters_begin__|bourdon|0|pryncypal|1|' '|trabka|1|' \
    '|glosnosc|39.9999961853|poglos|57.5|poglos_wl|1|__dpf_parameters_end__|'; do
  if [[ "$chunk" != *"$expected"* ]]; then
    echo "FAIL: the saved chunk lacks $expected: $chunk" >&2
    exit 1
  fi
done
if ! timeout 180 "$lua" "$work/reopen.lua" >"$work/reopen.log" 2>&1 || ! grep -q '^reopened' "$work/reopen.log"; then
  cat "$work/reopen.log" >&2
  echo "FAIL: reopening the project" >&2
  exit 1
fi
echo "PASS: Ardour played, saved and restored Kantorel"
