#!/usr/bin/env bash
# Ardour as the host of a project: its headless Lua session host (ardour7-lua, Dummy audio
# backend at 48 kHz) puts Kantorel on a MIDI track, sets three parameters, lets the engine
# process, and saves the project; a second run reopens it and must find the settings restored
# from the saved chunk, which must hold the texts the chunk format gives them. The two Lua
# scripts are the LV2 test's too (tests/hosts/ardour/).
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

# The project the session tests of every format share (tests/hosts/ardour/): parameters count
# from 3 in Ardour's numbering of a VST3 plug-in's, labels included.
scripts=$(cd "$(dirname "$0")/../hosts/ardour" && pwd)
export KANTOREL_SESSION="$work/session" KANTOREL_PLUGIN=Kantorel KANTOREL_PLUGIN_TYPE=VST3 \
       KANTOREL_FIRST_PARAMETER=3 KANTOREL_FIRST_LABEL=3

if ! timeout 180 "$lua" "$scripts/organ_create.lua" >"$work/create.log" 2>&1 || ! grep -q '^created' "$work/create.log"; then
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
if ! timeout 180 "$lua" "$scripts/organ_reopen.lua" >"$work/reopen.log" 2>&1 || ! grep -q '^reopened' "$work/reopen.log"; then
  cat "$work/reopen.log" >&2
  echo "FAIL: reopening the project" >&2
  exit 1
fi
echo "PASS: Ardour played, saved and restored Kantorel"
