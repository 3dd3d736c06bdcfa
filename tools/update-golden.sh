#!/usr/bin/env bash
# Rewrites the golden files of the fixed run from the current build.
# Usage: tools/update-golden.sh   (after building in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && "$OLDPWD/build/Velquor" results.csv > fixed_run.out)
cp "$tmp/fixed_run.out" "$tmp/results.csv" tests/golden/
