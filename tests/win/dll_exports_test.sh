#!/usr/bin/env bash
# A Windows module exports exactly its entry points (the VST3 module DllMain, InitDll, ExitDll and
# GetPluginFactory; the CLAP module clap_entry), and imports nothing but Windows' own DLLs (the
# compiler's runtime is linked in).
#   dll_exports_test.sh OBJDUMP MODULE [EXPORTS, sorted and space-separated]
set -euo pipefail
objdump=$1
module=$2
headers=$("$objdump" -p "$module")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | awk '/^\t\[ *[0-9]+\]/ {print $NF}' | sort | tr '\n' ' ')
expected="${3:-DllMain ExitDll GetPluginFactory InitDll} "
if [[ "$exports" != "$expected" ]]; then
  echo "exports: '$exports', expected '$expected'" >&2
  exit 1
fi
imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u | tr '\n' ' ')
for dll in $imports; do
  case "$dll" in
    kernel32.dll|user32.dll|gdi32.dll|gdiplus.dll|msvcrt.dll|ole32.dll|advapi32.dll) ;;
    *) echo "imports $dll, which is not part of Windows (all imports: $imports)" >&2; exit 1 ;;
  esac
done
echo "exports: $exports; imports: $imports"
