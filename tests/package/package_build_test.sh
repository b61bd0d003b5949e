#!/usr/bin/env bash
# scripts/package on a clean copy of the tree, as a fresh clone would have it, in a scratch folder:
#   package_build_test.sh SOURCE_DIR SCRATCH VERSION
# It must make the four release files named by VERSION, whose checksums SHA256SUMS holds, and leave
# the checkout as it was. The package tests after it read SCRATCH/dist and SCRATCH/src.
#
# The copy's builds lie where the test suite's own lie in the checkout (build/, build/windows/),
# and get the same compiler options, so that ccache serves what the suite compiled.
set -euo pipefail
source_dir=$1
scratch=$2
version=$3

rm -rf "$scratch"
mkdir -p "$scratch/src"
# The files a clone has: the tracked ones and the new ones not ignored (not build/, dist/, ...).
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf -) | tar -xf - -C "$scratch/src"

checkout_state() { (cd "$source_dir" && ls -A && git status --porcelain); }
before=$(checkout_state)
KANTOREL_DIST_DIR="$scratch/dist" KANTOREL_PACKAGE_BUILD_DIR="$scratch/src/build" \
  KANTOREL_PACKAGE_WIN_BUILD_DIR="$scratch/src/build/windows" \
  "$scratch/src/scripts/package" -DKANTOREL_WERROR=ON
after=$(checkout_state)
if [ "$before" != "$after" ]; then
  echo "FAIL: the package command changed the checkout:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi

cd "$scratch/dist"
expected=("kantorel_${version}_amd64.deb" "Kantorel-$version-win64-setup.exe"
  "Kantorel-$version-win64.zip" SHA256SUMS)
if ! diff <(ls | sort) <(printf '%s\n' "${expected[@]}" | sort); then
  echo "FAIL: dist/ does not hold the four files named by version $version" >&2
  exit 1
fi
[ "$(wc -l <SHA256SUMS)" -eq 3 ] || { echo "FAIL: SHA256SUMS does not list the three files" >&2; exit 1; }
sha256sum --check --strict SHA256SUMS
