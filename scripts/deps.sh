#!/usr/bin/env bash
# Checks the Debian packages the kit needs. Run as root it installs the
# missing ones; otherwise it names them and fails.
# Usage: scripts/deps.sh [--fuzz] [--bench]
set -euo pipefail

# Building and testing.
packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libstb-dev srecord)
for arg in "$@"; do
  case $arg in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;          # libFuzzer targets
    --bench) packages+=(64tass xa65 acme imagemagick bc hyperfine valgrind time python3 python3-skimage python3-numpy python3-scipy) ;;  # benchmark peers and pictures
    *) echo "usage: scripts/deps.sh [--fuzz] [--bench]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
  { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
