#!/usr/bin/env bash
# The fixed run stays within 1.0 million instructions (whole process, callgrind).
# Usage: tools/checks/60-instructions.sh   (from anywhere; builds in build/ if needed)
set -euo pipefail
exec "$(dirname "$0")/../instruction-count.sh" --max 1000000
