#!/usr/bin/env bash
# Usage: tools/install-packages.sh [--quick]   (installs the Debian packages of .ci/packages that this machine lacks; --quick: those of the build alone)
#
# Asks dpkg which of the packages listed in .ci/packages (with --quick, those
# of its [build] section) are not installed, and installs only those: with
# apt-get as root, through sudo otherwise. A machine that has them all
# installs nothing and needs no root. Where neither root nor sudo is at hand,
# or apt-get fails, it prints one line naming the missing packages and exits
# with status 1.
#
# apt-get runs with --no-remove, so it refuses rather than remove a package
# the machine has (Debian's GCC cross compilers and gcc-multilib, for one,
# cannot stand side by side), and with --no-install-recommends (qemu-user
# recommends qemu-user-binfmt, which cannot stand beside qemu-user-static).
set -euo pipefail
cd "$(dirname "$0")/.."

section=
case "${1:-}" in
  --quick) section=build ;;
  "") ;;
  *)
    sed -n '2p' "$0" >&2
    exit 2
    ;;
esac

# The names in .ci/packages, of every section or of one: a comment line
# "# [NAME] ..." starts section NAME.
mapfile -t wanted < <(awk -v only="$section" '
  /^#[[:space:]]*\[[a-z]+\]/ { match($0, /\[[a-z]+\]/); current = substr($0, RSTART + 1, RLENGTH - 2); next }
  /^[[:space:]]*(#|$)/ { next }
  only == "" || current == only { print $1 }' .ci/packages)

if ! command -v dpkg-query > /dev/null; then
  echo "install-packages: no dpkg here, so nothing is installed; the tests need the equivalents of: ${wanted[*]}"
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Abbrev}\n' "$package" 2> /dev/null | grep -q '^ii'; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-packages: all ${#wanted[@]} packages of .ci/packages${section:+ [$section]} are installed"
  exit 0
fi

command="apt-get install --no-remove ${missing[*]}"
if [[ "$(id -u)" == "0" ]]; then
  apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
elif command -v sudo > /dev/null && { sudo -n true 2> /dev/null || [[ -t 0 ]]; }; then
  apt=(sudo env DEBIAN_FRONTEND=noninteractive apt-get)
else
  why="not root, and no sudo"
  if command -v sudo > /dev/null; then
    why="not root, and sudo would ask for a password with no terminal to ask on"
  fi
  echo "install-packages: missing Debian packages: ${missing[*]} ($why: run $command as root)" >&2
  exit 1
fi

echo "install-packages: installing ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { "${apt[@]}" update -q && "${apt[@]}" install -y -q --no-install-recommends --no-remove "${missing[@]}"; } > "$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "install-packages: missing Debian packages: ${missing[*]} (apt-get failed, see above: $command)" >&2
  exit 1
fi
still=()
for package in "${missing[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}\n' "$package" 2> /dev/null | grep -q '^ii' || still+=("$package")
done
if [[ ${#still[@]} -gt 0 ]]; then
  echo "install-packages: missing Debian packages: ${still[*]} (apt-get did not install them)" >&2
  exit 1
fi
echo "install-packages: installed ${missing[*]}"
