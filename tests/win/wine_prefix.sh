#!/usr/bin/env bash
# wine_prefix.sh init|remove PREFIX: a fresh, private wine prefix for the tests, made without a
# display and without asking anything (no Mono or Gecko installers) or writing menu entries
# into the home folder, or removed again.
set -euo pipefail
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
case "$action" in
  init)
    rm -rf "$prefix"
    mkdir -p "$prefix"
    wineboot --init
    wineserver -w
    test -f "$prefix/system.reg"
    ;;
  remove)
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: wine_prefix.sh init|remove PREFIX" >&2
    exit 2
    ;;
esac
