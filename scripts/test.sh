#!/usr/bin/env bash
# Builds and runs the whole test suite: natively, natively with
# AddressSanitizer + UndefinedBehaviorSanitizer, the threading tests with
# ThreadSanitizer, and under qemu-user for arm64 and armhf; then fuzzes the
# state chunk for 30 s (scripts/fuzz.sh; ZQ_FUZZ_SECONDS sets another
# length). Prints ctest's summary per target (skipped tests apart from
# passed ones) and each stage's time, and
# exits non-zero when anything fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
total_start="$(date +%s)"
bash "$root/scripts/setup.sh" || exit 1
jobs="$(nproc)"
# One test more than cores: a test process that is starting up (loading,
# under qemu translating) leaves its core partly idle. Compiles keep to one
# per core: a third sanitizer compile on two cores only slows the others.
test_jobs=$((jobs + 1))
out="$root/build/test-logs"
mkdir -p "$out"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

declare -a summary
declare -a times
status=0
passed=0
failed=0
skipped=0

stamp() { date +%s; }

run() {  # name ctest-label-or-empty cmake-args...
  local name="$1" label="$2"
  shift 2
  local dir="$root/build/test-$name"
  local start built
  start="$(stamp)"
  built="$start"
  echo "=== $name: configure and build"
  build_and_test "$@"
  local now
  now="$(stamp)"
  times+=("$name: build $((built - start)) s, test $((now - built)) s")
}

build_and_test() {  # cmake-args... (uses run's name, label, dir, start, built)
  if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$out/$name-configure.log" 2>&1; then
    cat "$out/$name-configure.log"
    summary+=("$name: configure FAILED")
    status=1
    return
  fi
  local targets=()
  [ -n "$label" ] && targets=(--target "$label")
  if ! cmake --build "$dir" -j "$jobs" "${targets[@]}" >"$out/$name-build.log" 2>&1; then
    tail -n 60 "$out/$name-build.log"
    summary+=("$name: build FAILED")
    status=1
    return
  fi
  built="$(stamp)"
  echo "=== $name: built in $((built - start)) s; test"
  local select=()
  [ -n "$label" ] && select=(-L "^$label\$")
  ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure --no-tests=error "${select[@]}" >"$out/$name-test.log" 2>&1
  local rc=$?
  grep -E 'tests passed|\*\*\*(Failed|Exception|Timeout)|Errors while running' "$out/$name-test.log" | tail -n 40
  local line
  line="$(grep -E 'tests passed, [0-9]+ tests failed out of' "$out/$name-test.log" | tail -n 1)"
  if [ -n "$line" ]; then
    local total fail
    total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
    fail="$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")"
    # ctest counts a skipped test (GTEST_SKIP) as passed; count it apart.
    local skip
    skip="$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$out/$name-test.log")"
    passed=$((passed + total - fail - skip))
    failed=$((failed + fail))
    skipped=$((skipped + skip))
    line="$line; $((total - fail - skip)) passed, $skip skipped"
  fi
  [ $rc -ne 0 ] && status=1
  summary+=("$name: ${line:-no ctest summary (rc $rc)}")
}

run native ""
run asan "" -DZQ_SANITIZE=ON
if compgen -G "$root/tests/threads/*.cpp" >/dev/null; then
  run tsan thread_tests -DZQ_TSAN=ON
fi
run arm64 "" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
run armhf "" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake"

# The chunk fuzzer, last: one more pass or failure in the count.
fuzz_start="$(stamp)"
if ZQ_SKIP_SETUP=1 bash "$root/scripts/fuzz.sh" | tee "$out/fuzz.log"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi
summary+=("$(grep '^fuzz: ' "$out/fuzz.log" | tail -n 1)")
times+=("fuzz: build and run $(($(stamp) - fuzz_start)) s")

echo
echo "=== summary"
for s in "${summary[@]}"; do echo "$s"; done
echo "=== stage times"
for t in "${times[@]}"; do echo "$t"; done
echo "total: $(($(stamp) - total_start)) s"
echo "all targets: $passed passed, $skipped skipped, $failed failed"
exit $status
