#!/usr/bin/env bash
# Installs the distribution packages the build needs, only when some are missing.
set -euo pipefail

# cpp-httplib (the live page's server): Debian builds it with TLS and compression, so its
# pkg-config file asks for those headers too. libobjc-12-dev: the class runtime under the simulator.
# libutf8proc-dev: decoding and classifying UTF-8 for the escaping of text from outside.
# nlohmann-json3-dev: the tests read the simulator's traces back as JSON.
# libhowardhinnant-date-dev and tzdata: the simulated device's calendar in its time zone.
packages=(cmake g++ make pkg-config libplist-dev libgtest-dev libedit-dev libobjc-12-dev libcli11-dev python3
          libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev libutf8proc-dev nlohmann-json3-dev
          libhowardhinnant-date-dev tzdata)
# `install-deps.sh fuzz`: also clang with libFuzzer and the sanitizer runtimes, for make fuzz.
if [ "${1:-}" = "fuzz" ]; then packages+=(clang libclang-rt-14-dev); fi
# `install-deps.sh bench`: also Google Benchmark, valgrind (instruction counts, profiles) and strace.
if [ "${1:-}" = "bench" ]; then packages+=(libbenchmark-dev valgrind strace); fi
# `install-deps.sh browser`: also Chromium and Node for the browser tests, then their npm packages.
if [ "${1:-}" = "browser" ]; then
  packages+=(chromium)
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' driver, exactly as package-lock.json pins it; again only when it changed.
if [ "${1:-}" = "browser" ]; then
  browser_tests="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
  stamp="$browser_tests/node_modules/.installed-from-lock"
  if ! cmp -s "$browser_tests/package-lock.json" "$stamp"; then
    echo "Installing the browser tests' npm packages"
    (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$browser_tests/package-lock.json" "$stamp"
  fi
fi
