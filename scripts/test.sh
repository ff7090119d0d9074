#!/usr/bin/env bash
# Installs everything, then builds and runs every test: the ordinary build, the
# same tests under AddressSanitizer + UndefinedBehaviorSanitizer, and each fuzz
# target for a bounded time; last, a clang build that checks the locking rules.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
fuzz_seconds=${BW_FUZZ_SECONDS:-45}

bash scripts/setup.sh

echo "== ordinary build and tests"
# A build directory of their own: the automation build never becomes the one scripts/run.sh starts.
cmake -S . -B build-test -G Ninja -DBW_TEST_AUTOMATION=ON
cmake --build build-test -j "$jobs"
# A build that registers no tests fails instead of passing.
ctest --test-dir build-test --output-on-failure --no-tests=error -j "$jobs"

echo "== sanitizer build and tests"
# The application too, with the suites that drive it (WebKit itself is not
# instrumented); the build leaves out the suites that measure memory or time.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBW_SANITIZE=ON -DBW_APP=ON -DBW_TEST_AUTOMATION=ON \
  -DBW_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"

echo "== fuzz targets, ${fuzz_seconds}s each"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBW_FUZZ=ON \
  -DBW_APP=OFF -DBW_TESTS=OFF -DBW_BENCH=OFF
cmake --build build-fuzz -j "$jobs"
fuzzed=0
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$root/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/${name#fuzz_}"
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -n 12
  [ "${PIPESTATUS[0]}" -eq 0 ]
  fuzzed=$((fuzzed + 1))
done
# A stage that ran nothing has checked nothing.
if [ "$fuzzed" -eq 0 ]; then
  echo "no fuzz target found in build-fuzz/fuzz" >&2
  exit 1
fi
echo "-- $fuzzed fuzz targets ran"

echo "== thread-safety analysis: the locking rules checked by clang"
# Compiling is the check (-Wthread-safety -Werror on our code); nothing is run.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsa -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBW_THREAD_SAFETY=ON \
  -DBW_TESTS=OFF -DBW_BENCH=OFF
cmake --build build-tsa -j "$jobs"
echo "all test stages passed"
