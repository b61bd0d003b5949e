#!/usr/bin/env bash
# The Windows installer that package_build_test.sh made, run under wine in a private copy of the
# tests' prefix:
#   package_windows_test.sh SCRATCH VERSION WINE_PREFIX WIN_TEST_BUILD WINDOWS_MODULE_TESTS
# Setup with /S puts every file of the Windows build's install into its folder under
# %CommonProgramFiles% (the same files as the zip holds), registers its uninstaller with VERSION
# in the list of programs, and the Windows VST3 probe loads the installed bundle from there (its
# identity, and its audio against the Linux module's). The uninstaller with /S then leaves the
# prefix's files as they were before: once in a fresh prefix, and once where another plug-in
# shares the VST3 (and CLAP) folder.
set -euo pipefail
scratch=$1
version=$2
shared_prefix=$3
win_test_build=$4
windows_module_tests=$5
setup=$scratch/src/dist/Kantorel-$version-win64-setup.exe
staged=$scratch/src/build/package-work/windows/installed
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

private=$(mktemp -d)
trap 'WINEPREFIX="$private/prefix" wineserver -k 2>/dev/null || true; rm -rf "$private"' EXIT
cp -a "$shared_prefix" "$private/prefix"
export WINEPREFIX="$private/prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
drive=$WINEPREFIX/drive_c
common="$drive/Program Files/Common Files"
uninstaller='C:\Program Files\Kantorel\uninstall.exe'
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kantorel'

# The prefix's files, less the user's Temp folder: a running uninstaller works from a copy of
# itself there, which Windows deletes at the next restart.
files_of_prefix() { (cd "$drive" && find . -path './users/*/Temp' -prune -o -print | sort); }

# Where each installed file belongs: the VST3 bundle under VST3, a CLAP file under CLAP.
declare -A destination
while IFS= read -r file; do
  relative=${file#"$staged/"}
  case "$relative" in
    Kantorel.vst3/*) destination[$file]="$common/VST3/$relative" ;;
    Kantorel.clap) destination[$file]="$common/CLAP/$relative" ;;
    *) fail "the Windows build installs $relative, which no installer folder takes" ;;
  esac
done < <(find "$staged" -type f)
[ -n "$(find "$win_test_build" -maxdepth 2 -name Kantorel.clap -print -quit)" ] &&
  [ ! -e "$staged/Kantorel.clap" ] && fail "the Windows build makes a CLAP that is not packaged"

install_and_check() {
  wine "$setup" /S || fail "setup /S failed"
  wineserver -w
  for file in "${!destination[@]}"; do
    cmp -s "$file" "${destination[$file]}" || fail "setup did not install ${destination[$file]}"
  done
  wine reg query "$key" /v DisplayVersion | tr -d '\r' | grep -q "REG_SZ *$version\$" ||
    fail "no uninstall entry with version $version"
  wine reg query "$key" /v UninstallString | tr -d '\r' | grep -qF "\"$uninstaller\"" ||
    fail "the uninstall entry does not name the uninstaller"
  [ -f "$drive/Program Files/Kantorel/uninstall.exe" ] || fail "no uninstaller on disk"
}

uninstall_and_check() {
  local before=$1
  wine "$uninstaller" /S || fail "uninstall /S failed"
  wineserver -w
  diff <(echo "$before") <(files_of_prefix) || fail "the uninstaller did not restore the files"
  ! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
}

echo "== the zip holds the same files"
unzipped=$private/zip
unzip -q "$scratch/src/dist/Kantorel-$version-win64.zip" -d "$unzipped"
zip_root=$unzipped/Kantorel-$version-win64
for file in "${!destination[@]}"; do
  cmp -s "$file" "$zip_root/${file#"$staged/"}" || fail "the zip lacks ${file#"$staged/"}"
done
[ "$(find "$zip_root" -type f | wc -l)" -eq $((${#destination[@]} + 1)) ] ||
  fail "the zip holds other files than the plug-ins and INSTALL.txt"
grep -q 'Common Files' "$zip_root/INSTALL.txt" || fail "INSTALL.txt says not where the files go"

echo "== setup /S in a fresh prefix"
before=$(files_of_prefix)
install_and_check
echo "== the Windows VST3 probe loads the installed bundle"
installed_module='C:\Program Files\Common Files\VST3\Kantorel.vst3'
installed_module+='\Contents\x86_64-win\Kantorel.vst3'
KANTOREL_VST3_MODULE=$installed_module wine "$win_test_build/tests/win/vst3_module_tests.exe" \
  --gtest_brief=1 --gtest_filter=ModuleTest.FactoryDescribesItsTwoClasses ||
  fail "the installed module does not describe itself with version $version"
KANTOREL_WIN_MODULE=$installed_module KANTOREL_WIN_BUILD=$win_test_build "$windows_module_tests" \
  --gtest_brief=1 --gtest_filter=WindowsModule.AudioUnderWineMatchesTheLinuxModule ||
  fail "the installed module does not play as the Linux module does"
echo "== uninstall /S"
uninstall_and_check "$before"

echo "== setup and uninstall beside another plug-in"
mkdir -p "$common/VST3/Other.vst3/Contents/x86_64-win" "$common/CLAP"
echo other >"$common/VST3/Other.vst3/Contents/x86_64-win/Other.vst3"
echo other >"$common/CLAP/Other.clap"
before=$(files_of_prefix)
install_and_check
uninstall_and_check "$before"

[ "$failures" -eq 0 ] || exit 1
echo "the installer installs, registers and removes exactly its files"
