#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12, when missing:
# compilers, cross toolchains for arm64 and armhf, qemu-user, GoogleTest
# sources, Google Benchmark, and clang-14 with its runtime libraries
# (libFuzzer and the sanitizers) for the chunk fuzzer.
set -euo pipefail

packages=(cmake ninja-build g++ binutils googletest libbenchmark-dev locales
          g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
          clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests check that number texts ignore a host's decimal-comma locale;
# they need one such locale generated.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not generate de_DE.UTF-8; the locale test will skip"
fi
