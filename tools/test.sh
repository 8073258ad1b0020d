#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the native release build,
# the sanitizer build, the Windows build under Wine (when the cross compiler
# and Wine are present) and a short smoke run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

echo "== native release build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and tests"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  echo "== Windows build (mingw-w64) and tests under Wine"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  ctest --preset windows -j 2
else
  echo "== Windows build skipped: mingw-w64 or wine missing"
fi

if command -v clang++ >/dev/null; then
  echo "== fuzz targets (libFuzzer, ASan+UBSan): a short smoke run of each"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  fuzz/run_smoke.sh build/fuzz/fuzz 20
else
  echo "== fuzz smoke run skipped: clang missing"
fi
echo "== all tests passed"
