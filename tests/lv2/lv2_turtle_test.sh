#!/usr/bin/env bash
# The bundle's Turtle as other tools read it: serdi must parse both files, and lv2_validate must
# find no error against the LV2 vocabularies installed with lv2-dev.
#   usage: lv2_turtle_test.sh <path to Kantorel.lv2>
set -euo pipefail
bundle=$1
for file in "$bundle/manifest.ttl" "$bundle/Kantorel.ttl"; do
  serdi -i turtle -o ntriples "$file" >/dev/null || { echo "FAIL: serdi cannot read $file" >&2; exit 1; }
done
report=$(lv2_validate "$bundle/manifest.ttl" "$bundle/Kantorel.ttl" 2>&1) || true
if ! grep -q '^Found 0 errors' <<<"$report"; then
  echo "$report" >&2
  echo "FAIL: lv2_validate found errors in the bundle's Turtle" >&2
  exit 1
fi
echo "PASS: serdi reads the Turtle and lv2_validate finds no error"
