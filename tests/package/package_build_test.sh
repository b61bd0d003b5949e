#!/usr/bin/env bash
# scripts/package on a clean copy of the tree, as a fresh clone would have it, in a scratch folder:
#   package_build_test.sh SOURCE_DIR SCRATCH VERSION
# It must make the four release files named by VERSION, whose checksums SHA256SUMS holds, in the
# copy's dist/, and leave the copy clean as git sees it (everything it writes is ignored) and the
# checkout's folder as it was. The package tests after it read SCRATCH/src.
#
# The copy's builds lie where the test suite's own lie in the checkout (build/, build/windows/),
# and get the same compiler options, so that ccache serves what the suite compiled.
set -euo pipefail
source_dir=$1
scratch=$2
version=$3
copy=$scratch/src

rm -rf "$scratch"
mkdir -p "$copy"
# The files a clone has: the tracked ones and the new ones not ignored (not build/, dist/, ...),
# committed in a repository of the copy's own.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf -) | tar -xf - -C "$copy"
git -C "$copy" init -q
git -C "$copy" add -A
git -C "$copy" -c user.name=test -c user.email=test@localhost commit -q -m copy

checkout_before=$(ls -A "$source_dir")
KANTOREL_PACKAGE_BUILD_DIR="$copy/build" KANTOREL_PACKAGE_WIN_BUILD_DIR="$copy/build/windows" \
  "$copy/scripts/package" -DKANTOREL_WERROR=ON
if [ -n "$(git -C "$copy" status --porcelain)" ]; then
  echo "FAIL: the package command left files that git does not ignore:" >&2
  git -C "$copy" status --porcelain >&2
  exit 1
fi
[ "$(ls -A "$source_dir")" = "$checkout_before" ] || {
  echo "FAIL: the package command wrote into the checkout" >&2
  exit 1
}

cd "$copy/dist"
expected=("kantorel_${version}_amd64.deb" "Kantorel-$version-win64-setup.exe"
  "Kantorel-$version-win64.zip" SHA256SUMS)
if ! diff <(ls | sort) <(printf '%s\n' "${expected[@]}" | sort); then
  echo "FAIL: dist/ does not hold the four files named by version $version" >&2
  exit 1
fi
if [ "$(wc -l <SHA256SUMS)" -ne 3 ]; then
  echo "FAIL: SHA256SUMS does not list the three files" >&2
  exit 1
fi
sha256sum --check --strict SHA256SUMS
