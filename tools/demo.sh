#!/usr/bin/env bash
# The main job: builds the module and lzhost, then lists, tests and extracts
# the bundled sample archive (into a temporary folder that is removed again).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --minimal
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DLZH_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$jobs" --target lzhost
lzhost=build/demo/host/lzhost
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
set -x
"$lzhost" l sample/sample.lzh
"$lzhost" t sample/sample.lzh
"$lzhost" x sample/sample.lzh -o "$out"
set +x
find "$out" -print | sed "s|^$out|<out>|"
