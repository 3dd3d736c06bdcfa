#!/usr/bin/env bash
# Usage: tools/bench-suite.sh [--print] [SOURCE_DIR]   (the former name of tools/benchmarks.sh, which it runs)
exec "$(dirname "$0")/benchmarks.sh" "$@"
