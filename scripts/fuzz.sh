#!/usr/bin/env bash
# Builds the chunk fuzzer with clang-14 (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, no recovery) in build/test-fuzz and runs it
# from the seed corpus for ZQ_FUZZ_SECONDS seconds (30 by default) with a
# fixed libFuzzer seed (ZQ_FUZZ_SEED, 1 by default). A sanitizer report, a
# failed round-trip check or an input that takes more than 10 s fails the
# run; libFuzzer keeps that input in build/test-logs/fuzz-reproducers/,
# which the ordinary test suites replay from then on.
#
# The seeds come from the fuzz_tests program of the native build
# (build/test-native, built here when scripts/test.sh has not built it).
# New inputs the fuzzer finds collect in build/test-fuzz/corpus, so longer
# local runs go on from where the last one stopped:
#   ZQ_FUZZ_SECONDS=600 bash scripts/fuzz.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ "${ZQ_SKIP_SETUP:-0}" = 1 ] || bash "$root/scripts/setup.sh" || exit 1
seconds="${ZQ_FUZZ_SECONDS:-30}"
seed="${ZQ_FUZZ_SEED:-1}"
jobs="$(nproc)"
out="$root/build/test-logs"
kept="$out/fuzz-reproducers"
dir="$root/build/test-fuzz"
native="$root/build/test-native"
mkdir -p "$out" "$kept"

fail() {  # log-file message
  tail -n 60 "$1"
  echo "fuzz: $2"
  exit 1
}

start="$(date +%s)"
echo "=== fuzz: configure and build"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DZQ_FUZZ=ON \
  >"$out/fuzz-configure.log" 2>&1 || fail "$out/fuzz-configure.log" "configure FAILED"
cmake --build "$dir" -j "$jobs" --target chunk_fuzzer >"$out/fuzz-build.log" 2>&1 ||
  fail "$out/fuzz-build.log" "build FAILED"

if [ ! -x "$native/tests/fuzz_tests" ]; then
  { cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$native" -j "$jobs" --target fuzz_tests; } >"$out/fuzz-seeds-build.log" 2>&1 ||
    fail "$out/fuzz-seeds-build.log" "seed writer build FAILED"
fi
rm -rf "$dir/seeds"
ZQ_FUZZ_SEED_DIR="$dir/seeds" "$native/tests/fuzz_tests" --gtest_filter='ChunkFuzzCorpus.WritesEverySeedAndTheDictionary' \
  >"$out/fuzz-seeds.log" 2>&1 || fail "$out/fuzz-seeds.log" "seed corpus FAILED"

echo "=== fuzz: built in $(($(date +%s) - start)) s; run ${seconds} s"
mkdir -p "$dir/corpus"
before="$(ls -A "$kept" | sort)"
"$dir/chunk_fuzzer" -seed="$seed" -max_total_time="$seconds" -timeout=10 -max_len=32768 \
  -dict="$dir/seeds/chunk.dict" -artifact_prefix="$kept/" -print_final_stats=1 \
  "$dir/corpus" "$dir/seeds/corpus" >"$out/fuzz-run.log" 2>&1
rc=$?
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz-run.log" | tail -n 1)"
if [ $rc -ne 0 ]; then
  grep -v '^#[0-9]' "$out/fuzz-run.log" | tail -n 60
  new="$(comm -13 <(echo "$before") <(ls -A "$kept" | sort) | sed "s|^|$kept/|")"
  echo "fuzz: FAILED (rc $rc) after ${runs:-?} inputs; kept: ${new:-none}"
  exit 1
fi
echo "fuzz: ${runs:-?} inputs in ${seconds} s, no fault"
