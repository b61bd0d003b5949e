#!/usr/bin/env bash
# The main job on a copy of the checkout, as a new user runs it: it builds every program a user
# runs (the standalone kantorel included, as the README's section on it expects), renders the
# demo with its picture beside demo.wav, and leaves the checkout as it found it. A build that
# cannot find JACK says so among the configure warnings scripts/build shows.
# Usage: main_job_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/tree"
fail() { echo "main_job_test: $*" >&2; exit 1; }
if ! git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "main_job_test: $source is no git checkout; skipped"
  exit 77
fi

# The tracked files as they are now, committed into a repository of their own.
(cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$scratch/tree")
cd "$scratch/tree"
git init -q
git add -A
git -c user.name=test -c user.email=test@localhost commit -q -m "the checkout"

./scripts/main-job > "$scratch/main-job.log" 2>&1 || { cat "$scratch/main-job.log"; fail "the main job failed"; }
changed=$(git status --porcelain)
[ -z "$changed" ] || fail "the main job changed the checkout: $changed"
for file in demo.wav demo.png build/tools/kantorel build/tools/kantorel-render \
  build/tools/kantorel-snapshot build/Kantorel.vst3/Contents/x86_64-linux/Kantorel.so; do
  [ -s "$file" ] || fail "the main job left no $file"
done
[ "$(head -c 8 demo.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "demo.png is no PNG"
# The README's standalone section starts the program from here.
./build/tools/kantorel --help | grep -q "JACK client" || fail "build/tools/kantorel --help says nothing"

# The same configure with JACK's pkg-config file out of reach: the warning reaches the user.
pcdir="$scratch/pkgconfig-without-jack"
mkdir -p "$pcdir"
for folder in $(pkg-config --variable pc_path pkg-config | tr ':' ' '); do
  [ -d "$folder" ] || continue
  for pc in "$folder"/*.pc; do
    [ -e "$pc" ] && [ "$(basename "$pc")" != jack.pc ] && ln -sf "$pc" "$pcdir/"
  done
done
PKG_CONFIG_LIBDIR=$pcdir KANTOREL_BUILD_DIR="$scratch/build-without-jack" \
  ./scripts/build -DKANTOREL_TESTS=OFF -DKANTOREL_BENCH=OFF > "$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; fail "the build without JACK failed"; }
grep -q "JACK not found" "$scratch/build.log" || fail "scripts/build hid that JACK was not found"
rm -rf "$scratch"
echo "main_job_test: the main job builds every program and leaves the checkout clean"
