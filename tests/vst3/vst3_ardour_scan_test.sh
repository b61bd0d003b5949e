#!/usr/bin/env bash
# A real host indexes the module: Ardour's VST3 scanner loads the bundle (factory, component,
# buses) and must write a cache entry with exactly one instrument, with the right identity and
# ports. Fails when the scan fails or the entry differs.
#   usage: vst3_ardour_scan_test.sh <path to Kantorel.vst3> <the project's version, x.y.z>
set -euo pipefail
bundle=$1
version=$2
scanner=$(ls /usr/lib/ardour*/ardour-vst3-scanner 2>/dev/null | sort | tail -n 1 || true)
if [ -z "$scanner" ]; then
  echo "ardour-vst3-scanner not found (package ardour missing)" >&2
  exit 1
fi
libdir=$(dirname "$scanner")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The scanner writes its cache under the user's cache folder: keep it inside the test.
if ! HOME="$work" XDG_CACHE_HOME="$work/cache" LD_LIBRARY_PATH="$libdir" \
     timeout 120 "$scanner" -f "$bundle" >"$work/scan.log" 2>&1; then
  cat "$work/scan.log" >&2
  echo "FAIL: the scanner could not load $bundle" >&2
  exit 1
fi
mapfile -t caches < <(find "$work/cache" -name '*.v3i' -type f)
if [ "${#caches[@]}" -ne 1 ]; then
  cat "$work/scan.log" >&2
  echo "FAIL: expected one cache file, found ${#caches[@]}" >&2
  exit 1
fi
cache=${caches[0]}
cat "$cache"
count=$(grep -o '<VST3Info ' "$cache" | wc -l)
if [ "$count" -ne 1 ]; then
  echo "FAIL: expected exactly one plug-in in the cache, found $count" >&2
  exit 1
fi
status=0
for expected in \
    'uid="2046504473616C636C52744B6E727648"' 'name="Kantorel"' 'vendor="Halvorn"' \
    'category="Instrument|Synth"' 'version="'"$version"'"' 'sdk-version="VST 3.7.4"' \
    'n_inputs="0"' 'n_outputs="2"' 'n_aux_inputs="0"' 'n_aux_outputs="0"' \
    'n_midi_inputs="1"' 'n_midi_outputs="0"'; do
  if ! grep -qF "$expected" "$cache"; then
    echo "FAIL: the cache entry lacks $expected" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "PASS: Ardour indexed Kantorel"
exit "$status"
