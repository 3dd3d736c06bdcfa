#!/usr/bin/env bash
# The fixed run stays within 0.85 million instructions (whole process, callgrind).
# Usage: tools/checks/60-instructions.sh   (from anywhere; builds in build/ if needed)
set -euo pipefail
exec "$(dirname "$0")/../instruction-count.sh" --max 850000
