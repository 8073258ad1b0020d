#!/usr/bin/env bash
# Runs each fuzz target for a fixed time from seeds made of the fixtures and
# the real-world corpus, and fails when any target finds a crash, a leak or
# a timeout.
#
#   fuzz/run_smoke.sh BUILD_FUZZ_DIR/fuzz [SECONDS_PER_TARGET] [TARGET...]
#
# The fuzz preset builds into build/fuzz (cmake --preset fuzz && cmake
# --build --preset fuzz), so BUILD_FUZZ_DIR/fuzz is build/fuzz/fuzz.
# SECONDS_PER_TARGET defaults to 20; targets default to all three. The
# inputs each target keeps grow in BUILD_FUZZ_DIR/fuzz/corpus/<target>, so a
# later run goes on where the last one stopped; crashing inputs land in
# BUILD_FUZZ_DIR/fuzz/artifacts/<target>/, logs in .../logs/<target>.log.
# Longer runs: give a larger time, e.g. 3600, or run a target by hand:
#   build/fuzz/fuzz/fuzz_decoder -dict=fuzz/lzh.dict build/fuzz/fuzz/corpus/fuzz_decoder
set -euo pipefail
bin=$(cd "${1:?usage: run_smoke.sh BUILD_FUZZ_DIR/fuzz [seconds] [target...]}" && pwd)
seconds=${2:-20}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_module fuzz_header fuzz_decoder)
here=$(cd "$(dirname "$0")" && pwd)

# LZH_PMARC_FIXTURES: a folder written by make_pmarc_fixtures (a test build's
# tests/pmarc_fixtures), whose archives become seeds too.
python3 "$here/make_seeds.py" "$bin/seeds" "$here/../tests/fixtures" "${LZH_CORPUS_DIR:-$here/../../shared/corpus}" \
  "${LZH_PMARC_FIXTURES:-}"

status=0
for t in "${targets[@]}"; do
  case $t in
    fuzz_module) seeds=$bin/seeds/module; max_len=32768 ;;
    fuzz_header) seeds=$bin/seeds/header; max_len=8192 ;;
    fuzz_decoder) seeds=$bin/seeds/decoder; max_len=16384 ;;
    *) echo "unknown target $t" >&2; exit 2 ;;
  esac
  mkdir -p "$bin/corpus/$t" "$bin/artifacts/$t" "$bin/logs" "$seeds"
  log=$bin/logs/$t.log
  set +e
  "$bin/$t" -dict="$here/lzh.dict" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$bin/artifacts/$t/" \
    "$bin/corpus/$t" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  echo "$t: exit $rc, ${execs:-?} executions in ${seconds}s, ${cov:-no coverage line}"
  if [ $rc -ne 0 ]; then
    status=1
    grep -m5 -E 'ERROR|fuzz host|runtime error|Test unit written' "$log" || tail -20 "$log"
  fi
done
exit $status
