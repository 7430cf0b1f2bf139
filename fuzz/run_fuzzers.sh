#!/usr/bin/env bash
# Runs each fuzz target in turn for SECONDS seconds and prints how many
# inputs each one executed.
#
#   fuzz/run_fuzzers.sh SECONDS [TARGET...]
#
# The targets (default: all) are read_ulong, reader, run and infer_counts, built by
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DORVANE_FUZZ=ON
#   cmake --build build-fuzz -j 2
# Settings come from the environment:
#   FUZZ_BUILD_DIR  the build folder (default build-fuzz)
#   FUZZ_WORK_DIR   where each target's working corpus, log and findings go
#                   (default a fresh temporary folder, printed at the end)
#   FUZZ_RUNS       also stop a target after this many executions, SECONDS
#                   being then only a bound
#   FUZZ_TIMEOUT    seconds after which one input counts as a hang (10)
#   FUZZ_RSS_MB     memory beyond which the run counts as a finding (2048)
# Each target starts from a copy of its saved inputs in fuzz/corpus/<target>/,
# so the committed corpus stays as it is. An input that fails a check,
# crashes, leaks, hangs or takes too much memory is written to
# FUZZ_WORK_DIR/<target>/findings/, and the script exits with status 1 after
# the remaining targets have run.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(read_ulong reader run infer_counts)
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
work="${FUZZ_WORK_DIR:-$(mktemp -d /tmp/orvane-fuzz-XXXXXX)}"
timeout="${FUZZ_TIMEOUT:-10}"
rss="${FUZZ_RSS_MB:-2048}"
runs_limit=()
[ -z "${FUZZ_RUNS:-}" ] || runs_limit=(-runs="$FUZZ_RUNS")

failed=()
summary=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/${target}_fuzz"
  if [ ! -x "$binary" ]; then
    echo "$0: $binary is missing: build with -DORVANE_FUZZ=ON first" >&2
    exit 2
  fi
  corpus="$work/$target/corpus"
  findings="$work/$target/findings"
  mkdir -p "$corpus" "$findings"
  cp "$here/corpus/$target/"* "$corpus/"
  log="$work/$target/log"
  echo "== $target: $seconds s (log $log)"
  status=0
  "$binary" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" \
    -print_final_stats=1 -artifact_prefix="$findings/" ${runs_limit[@]+"${runs_limit[@]}"} \
    "$corpus" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ -z "$runs" ]; then
    runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)"
  fi
  found="$(find "$findings" -type f | wc -l)"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed+=("$target")
    tail -n 40 "$log" >&2
    summary+=("$target: ${runs:-?} executions, FINDING (status $status) in $findings")
  else
    time_taken="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
    summary+=("$target: $runs executions in ${time_taken:-$seconds} s, nothing found")
  fi
done

echo "== summary (work folder $work)"
printf '%s\n' "${summary[@]}"
[ ${#failed[@]} -eq 0 ]
