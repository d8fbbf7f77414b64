#!/usr/bin/env bash
# Builds the three plug-in libraries (release):
#   build/x86_64/zqskarven-x86_64.so, build/arm64/zqskarven-arm64.so,
#   build/armhf/zqskarven-armhf.so
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs="$(nproc)"

build() {  # name [toolchain]
  local dir="$root/build/$1"
  local args=(-S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=OFF)
  [ -n "${2:-}" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2.cmake")
  cmake "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "zqskarven-$1"
}

build x86_64
build arm64 aarch64-linux-gnu
build armhf arm-linux-gnueabihf
ls -l "$root"/build/x86_64/zqskarven-x86_64.so "$root"/build/arm64/zqskarven-arm64.so "$root"/build/armhf/zqskarven-armhf.so
