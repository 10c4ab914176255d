#!/usr/bin/env bash
# Installs the distribution packages the build needs, only when some are missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libplist-dev libgtest-dev libedit-dev python3)
# `install-deps.sh fuzz`: also clang with libFuzzer and the sanitizer runtimes, for make fuzz.
if [ "${1:-}" = "fuzz" ]; then packages+=(clang libclang-rt-14-dev); fi
# `install-deps.sh bench`: also Google Benchmark, valgrind (instruction counts, profiles) and strace.
if [ "${1:-}" = "bench" ]; then packages+=(libbenchmark-dev valgrind strace); fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
