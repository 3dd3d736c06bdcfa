#!/usr/bin/env bash
# Usage: tools/checks/71-format.sh   (fails when a C++ file is not as clang-format 14 and .clang-format lay it out)
set -euo pipefail
exec "$(dirname "$0")/../lint.sh" --check format
