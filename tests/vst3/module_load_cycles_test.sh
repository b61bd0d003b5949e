#!/usr/bin/env bash
# Module loads and unloads leave nothing behind: module_load_cycles under valgrind, failing on
# any definite or indirect leak. One leak is not ours and is suppressed by name: libpixman (which
# the module reaches through cairo) allocates its implementation list in a library constructor
# and never frees it, about 12 KB each time the module's unload takes pixman with it; a
# one-line shared library linked with pixman alone loses the same.
#   usage: module_load_cycles_test.sh PROGRAM MODULE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command -v valgrind >/dev/null || { echo "valgrind not installed" >&2; exit 1; }
valgrind --quiet --keep-debuginfo=yes --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect --suppressions="$here/pixman_constructor.supp" \
  "$1" "$2" 12
