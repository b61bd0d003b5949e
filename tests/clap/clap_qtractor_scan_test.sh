#!/usr/bin/env bash
# A real host indexes the module: Qtractor's plug-in scanner (Debian's qtractor) loads
# Kantorel.clap through its own CLAP host code (clap_entry, the factory, the plug-in's init, its
# ports, parameters and extensions) and must describe exactly one instrument: no audio input and
# two outputs, one MIDI input, 19 parameters in and the held-notes count out, an editor, state
# and real-time safety. Fails when the scan fails or the line differs.
#   usage: clap_qtractor_scan_test.sh <path to Kantorel.clap>
set -euo pipefail
module=$1
scanner=$(ls /usr/lib/*/qtractor/qtractor_plugin_scan /usr/lib/qtractor/qtractor_plugin_scan \
          2>/dev/null | head -n 1 || true)
if [ -z "$scanner" ]; then
  echo "qtractor_plugin_scan not found (package qtractor missing)" >&2
  exit 1
fi
# The scanner reads "TYPE:path" lines and answers one description line per plug-in.
line=$(printf 'CLAP:%s\n' "$module" | timeout 60 "$scanner" 2>/dev/null | grep '^CLAP|' || true)
echo "$line"
IFS='|' read -r type name audio midi params hints path index id <<<"$line"
expected="CLAP|Kantorel|0:2|1:0|19:1|GUI,EXT,RT|$module|0"
if [[ "$type|$name|$audio|$midi|$params|$hints|$path|$index" != "$expected" ]]; then
  echo "FAIL: expected '$expected|<id>'" >&2
  exit 1
fi
echo "the scanner describes Kantorel as expected"
