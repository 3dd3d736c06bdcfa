#!/usr/bin/env bash
# Usage: tools/checks/72-tidy.sh   (fails on any clang-tidy 14 warning under .clang-tidy in the C++ sources)
set -euo pipefail
exec "$(dirname "$0")/../lint.sh" tidy
