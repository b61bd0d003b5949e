#!/usr/bin/env bash
# The editor at the screen's own scale: a copy of the tests' wine prefix set to 144 dpi, and the
# host program's --system-scale checks under Xvfb.
#   system_scale_test.sh PREFIX HOST_EXE MODULE
set -euo pipefail
prefix=$1
host=$2
module=$3
scaled=$(mktemp -d)
trap 'WINEPREFIX="$scaled/prefix" wineserver -k 2>/dev/null || true; rm -rf "$scaled"' EXIT
cp -a "$prefix" "$scaled/prefix"
export WINEPREFIX="$scaled/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
wineserver -w
xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" wine "$host" "Z:$module" --system-scale
