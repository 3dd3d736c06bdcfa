#!/usr/bin/env bash
# Usage: tools/lint.sh [--check] [format|tidy]   (no step named: both; --check: report unformatted files, change nothing)
#
# Formats and lints the C++ sources under src/, tests/, bench/, examples/,
# tools/ and python/ that git knows of (tracked, or new and not ignored), as
# found at the time of the run:
#   format  clang-format 14 with .clang-format, in place (with --check: lists
#           the files it would change and fails);
#   tidy    clang-tidy 14 with .clang-tidy over every source file, in
#           parallel, with the compile commands of the default preset
#           configured in a temporary directory (python/ with those of the
#           preset with -DVELQUOR_PYTHON=ON, where /usr/bin/python3 imports
#           NumPy and pybind11; skipped elsewhere); fails on any warning.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
steps=()
for arg in "$@"; do
  case "$arg" in
    --check) check=true ;;
    format | tidy) steps+=("$arg") ;;
    *) sed -n '2p' "$0" >&2; exit 2 ;;
  esac
done
if [[ ${#steps[@]} -eq 0 ]]; then
  steps=(format tidy)
fi

tool() {  # tool NAME: the version 14 binary, which the layout and the checks are tuned to
  if command -v "$1-14" >/dev/null; then
    echo "$1-14"
  else
    echo "lint: $1-14 not found (Debian package $1-14)" >&2
    exit 1
  fi
}

# The C++ files, NUL-separated.
cxx_files() {
  local pattern='^(include|src|tests|bench|examples|tools|python)/.*\.(cpp|cc|cxx|h|hpp)$'
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- include src tests bench examples tools python |
      tr '\0' '\n' | grep -E "$pattern" | while IFS= read -r f; do
        [[ -f "$f" ]] && printf '%s\0' "$f"
      done
  else
    find include src tests bench examples tools python -type f 2>/dev/null | grep -E "$pattern" | tr '\n' '\0'
  fi
}

jobs=$(nproc 2>/dev/null || echo 2)
status=0

run_format() {
  local clang_format
  clang_format=$(tool clang-format)
  if $check; then
    local bad
    bad=$(cxx_files | xargs -0 -r -n 1 -P "$jobs" sh -c '"$0" --style=file "$1" | cmp -s - "$1" || echo "$1"' \
      "$clang_format" | LC_ALL=C sort)
    if [[ -n "$bad" ]]; then
      echo "lint: not formatted (run tools/lint.sh format):" >&2
      echo "$bad" | sed 's/^/  /' >&2
      status=1
    else
      echo "lint: format: $(cxx_files | tr -cd '\0' | wc -c) files formatted"
    fi
  else
    cxx_files | xargs -0 -r "$clang_format" --style=file -i
    echo "lint: format: applied to $(cxx_files | tr -cd '\0' | wc -c) files"
  fi
}

# The C++ source files, one a line, that grep "$@" selects.
cxx_sources() {
  cxx_files | tr '\0' '\n' | grep -E '\.(cpp|cc|cxx)$' | { grep "$@" || true; }
}

# tidy_with DB: clang-tidy over the files named on standard input, one file
# per job; the report of a file with findings is printed whole, without the
# counts of warnings suppressed in other code.
tidy_with() {
  tr '\n' '\0' | xargs -0 -r -n 1 -P "$jobs" sh -c \
    'out=$("$0" -p "$1" --quiet "$2" 2>&1) || { printf "%s\n" "$out" | grep -vE "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$"; exit 1; }' \
    "$clang_tidy" "$1"
}

run_tidy() {
  local clang_tidy db log
  clang_tidy=$(tool clang-tidy)
  db=$(mktemp -d)
  log="$db/tidy.log"
  # Headers are checked through the sources that include them. The Python
  # package's sources have their own compile commands (a file without any is
  # checked with those of its nearest neighbour by name, which would give
  # the other sources the package's flags).
  local python=false
  if /usr/bin/python3 -c 'import numpy, pybind11' 2>/dev/null; then
    python=true
  fi
  if ! cmake --preset default -B "$db/main" >"$log" 2>&1 ||
    { $python && ! cmake --preset default -B "$db/python" -DVELQUOR_PYTHON=ON >>"$log" 2>&1; }; then
    cat "$log" >&2
    echo "lint: tidy: configure failed" >&2
    rm -rf "$db"
    status=1
    return
  fi
  local count
  count=$(cxx_sources -v '^python/' | wc -l)
  if $python; then
    count=$((count + $(cxx_sources '^python/' | wc -l)))
  fi
  local clean=true
  { cxx_sources -v '^python/' | tidy_with "$db/main"; } >"$log" 2>&1 || clean=false
  if $python; then
    { cxx_sources '^python/' | tidy_with "$db/python"; } >>"$log" 2>&1 || clean=false
  fi
  if $clean; then
    echo "lint: tidy: $count source files clean"
  else
    cat "$log" >&2
    echo "lint: tidy: findings in the files above (see .clang-tidy)" >&2
    status=1
  fi
  rm -rf "$db"
}

for step in "${steps[@]}"; do
  "run_$step"
done
exit "$status"
