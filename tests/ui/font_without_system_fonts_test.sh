#!/usr/bin/env bash
# The editor's text comes from the font built into the kit, whatever the system has: with the
# system's font folder hidden (an empty folder mounted over it in a private mount namespace),
# kantorel-snapshot draws the very same pixels as with it, and the module's editor window draws
# the same pixels as the snapshot. Without the built-in font the text would be missing.
#   usage: font_without_system_fonts_test.sh <kantorel-snapshot> <editor_window_tests>
# Needs a private mount namespace (root, or a user namespace); exits 77 (skipped) without one.
set -euo pipefail
snapshot=$1
window_tests=$2
fonts=/usr/share/fonts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"

if ! unshare -m --propagation private true 2>/dev/null; then
  echo "SKIP: no private mount namespace here (unshare -m needs root)" >&2
  exit 77
fi

# The pictures to match, drawn with the system's fonts in place: text of every kind (accented
# letters, the held-notes counter, the volume value) and a second scale.
draw_all() {
  "$snapshot" -o "$1/plain.png"
  "$snapshot" -o "$1/busy.png" --set grajace=3 --set glosnosc=69.5 --set poglos_wl=0
  "$snapshot" -o "$1/double.png" --scale 2 --set bourdon=1
}
mkdir "$work/with" "$work/without"
draw_all "$work/with"

# The same, and the module's window, with the font folder hidden.
export -f draw_all
export snapshot window_tests fonts work
unshare -m --propagation private bash -euo pipefail -c '
  mount --bind "$work/empty" "$fonts"
  if [ -n "$(ls -A "$fonts")" ]; then
    echo "FAIL: $fonts is still visible" >&2
    exit 1
  fi
  draw_all "$work/without"
  xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$window_tests" \
    --gtest_filter="EditorWindow.ClickOnStopZero*"
'

status=0
for picture in plain busy double; do
  # cairo writes the same pixels to the same bytes: equal files are equal pictures.
  if cmp -s "$work/with/$picture.png" "$work/without/$picture.png"; then
    echo "ok $picture.png is identical without the system's fonts"
  else
    echo "FAIL: $picture.png differs without the system's fonts" >&2
    status=1
  fi
done
exit $status
