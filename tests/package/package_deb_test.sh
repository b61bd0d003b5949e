#!/usr/bin/env bash
# The .deb that package_build_test.sh made, checked as a user's system would take it:
#   package_deb_test.sh SCRATCH VERSION TEST_BUILD_DIR VST3_MODULE_TESTS
# lintian finds no error; the package lists every path the build installs (and every plug-in
# format the test build made), depends on the JACK library but on no JACK server, and carries
# VERSION; unpacked into a scratch root, its programs print VERSION, its manual pages document
# exactly the options of the programs' --help, and its VST3 bundle, loaded by our test host,
# describes itself with VERSION and renders what its kantorel-render renders, sample for sample.
set -euo pipefail
scratch=$1
version=$2
test_build=$3
module_tests=$4
deb=$scratch/src/dist/kantorel_${version}_amd64.deb
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "== lintian"
lintian --fail-on error "$deb" || fail "lintian reports errors"

echo "== contents"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||')
expected=(/usr/lib/vst3/Kantorel.vst3/Contents/x86_64-linux/Kantorel.so
  /usr/bin/kantorel /usr/bin/kantorel-render /usr/bin/kantorel-snapshot
  /usr/share/man/man1/kantorel.1.gz /usr/share/man/man1/kantorel-render.1.gz
  /usr/share/man/man1/kantorel-snapshot.1.gz /usr/share/applications/kantorel.desktop
  /usr/share/icons/hicolor/scalable/apps/kantorel.svg
  /usr/share/doc/kantorel/copyright /usr/share/doc/kantorel/changelog.gz)
# Everything the package build's install rules put down (manual pages compressed)...
while IFS= read -r installed; do
  expected+=("$(echo "$installed" | sed 's|^\(/usr/share/man/.*\.[0-9]\)$|\1.gz|')")
done <"$scratch/src/build/install_manifest.txt"
# ...and every other plug-in format the test build made, where its install rules put it.
[ ! -e "$test_build/Kantorel.clap" ] || expected+=(/usr/lib/clap/Kantorel.clap)
while IFS= read -r bundle; do
  while IFS= read -r file; do
    expected+=("/usr/lib/lv2/Kantorel.lv2/${file#"$bundle/"}")
  done < <(find "$bundle" -type f)
done < <(find "$test_build" -maxdepth 3 -path "$test_build/package-test" -prune -o \
  -name Kantorel.lv2 -type d -print)
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
echo "${#expected[@]} paths checked"

echo "== metadata"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ "$(dpkg-deb --field "$deb" Package)" = kantorel ] || fail "package name is not kantorel"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
grep -q 'libjack' <<<"$depends" || fail "no dependency on the JACK library"
grep -qE 'libsndfile1|libsmf0|libcairo2' <<<"$depends" || fail "dependencies not computed"
for field in Pre-Depends Depends Recommends; do
  if dpkg-deb --field "$deb" "$field" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' |
    grep -qxE 'jackd|jackd1|jackd2|pipewire-jack|pipewire'; then
    fail "$field pulls in a JACK server"
  fi
done

echo "== unpacked"
root=$scratch/deb-root
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
for program in kantorel kantorel-render kantorel-snapshot; do
  said=$("$root/usr/bin/$program" --version)
  [ "$said" = "$program $version" ] || fail "$program --version says '$said'"
  help_options=$("$root/usr/bin/$program" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
  page_options=$(zcat "$root/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g' |
    grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
  [ -n "$help_options" ] && [ "$help_options" = "$page_options" ] ||
    fail "the manual page of $program does not document the options of its --help"
done
KANTOREL_VST3_MODULE="$root/usr/lib/vst3/Kantorel.vst3/Contents/x86_64-linux/Kantorel.so" \
  KANTOREL_RENDER="$root/usr/bin/kantorel-render" "$module_tests" --gtest_brief=1 \
  --gtest_filter='ModuleTest.FactoryDescribesItsTwoClasses:ModuleTest.AudioMatchesKantorelRender' ||
  fail "the packaged VST3 bundle does not describe itself or render as kantorel-render does"

[ "$failures" -eq 0 ] || exit 1
echo "the .deb is complete"
