#!/bin/sh
# Runs the soak twice for the same seconds of audio: each run must pass its checks, and both
# must print the same hash of every sample.
#   usage: vst3_soak_twice.sh PROGRAM SECONDS
program=$1
seconds=$2
first=$("$program" --seconds "$seconds") || { printf '%s\n' "$first"; exit 1; }
second=$("$program" --seconds "$seconds") || { printf '%s\n' "$second"; exit 1; }
printf 'first:  %s\nsecond: %s\n' "$first" "$second"
hash_of() { printf '%s\n' "$1" | sed -n 's/.*hash \([0-9a-f]*\)$/\1/p'; }
if [ -z "$(hash_of "$first")" ] || [ "$(hash_of "$first")" != "$(hash_of "$second")" ]; then
  echo "the two runs differ"
  exit 1
fi
