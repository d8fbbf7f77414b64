#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12, when missing:
# compilers, cross toolchains for arm64 and armhf, qemu-user, GoogleTest
# sources and Google Benchmark.
set -euo pipefail

packages=(cmake ninja-build g++ binutils googletest libbenchmark-dev
          g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
