#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the native release build,
# the sanitizer build (the only one that runs the whole mutation sweep), the
# Windows build with its tests of Windows behaviour under Wine (when the
# cross compiler and Wine are present) and a short smoke run of every fuzz
# target. Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# Build and test jobs: one per core (about 3.5 minutes in all on 15 cores,
# 5.5 on 4), or LZH_JOBS on a machine shared with other builds.
jobs=${LZH_JOBS:-$(nproc)}
started=$SECONDS
stage_started=$SECONDS
stage_name=""

stage() {
  if [ -n "$stage_name" ]; then echo "== $stage_name: $(( SECONDS - stage_started )) s"; fi
  stage_name=$1
  stage_started=$SECONDS
  [ -n "$stage_name" ] && echo "== $stage_name"
  return 0
}

stage "native release build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

stage "sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and tests"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  stage "Windows build (mingw-w64) and its tests of Windows behaviour under Wine"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  ctest --preset windows -j "$jobs"
else
  echo "== Windows build skipped: mingw-w64 or wine missing"
fi

if command -v clang++ >/dev/null; then
  stage "fuzz targets (libFuzzer, ASan+UBSan): a short smoke run of each, side by side"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  LZH_FUZZ_PARALLEL=1 fuzz/run_smoke.sh build/fuzz/fuzz 20
else
  echo "== fuzz smoke run skipped: clang missing"
fi
stage ""
echo "== all tests passed in $(( SECONDS - started )) s"
