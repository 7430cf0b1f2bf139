#!/usr/bin/env bash
# The variation of information timed in process (bench/vi_benchmark.cpp):
# per workload, the expected VI of every draw, the search with VI (the
# best-draw scan included) and the credible ball of its answer, one thread,
# pinned, with the VI found, the best draw's, their clusters and the ball's
# radius side by side. On the chains W10 and W11, the sampler's draws in
# bench/data/, and scaling chains in the items (S1000x500 to S1000x8000),
# the draws (S500x1000 to S8000x1000) and the items moved per draw
# (S2000x1000b25 to S2000x1000b400, around S2000x1000).
#
#   bash bench/run_vi_benchmarks.sh
#
# Settings, all optional, from the environment:
#   WORKLOADS     workloads to run (default: all of the above); a sampler
#                 file is named by its file name without .txt.gz
#   SAMPLER_DATA  the folder of the sampler's draws (default bench/data)
#   RUNS          runs of each stage, in turn (default 3); the median is shown
#   CPU           the processor the runs are pinned to (default: the first
#                 this script may run on; "none": not pinned)
#   BUILD_DIR     build folder (default build-bench)
#   WORKLOAD_DIR  workload cache (default $BUILD_DIR/workloads)
#   JOBS          parallel build jobs (default: the number of cores)
#
# The targets: the expected VI of every draw of 10,000 x 272 in at most 3 s
# and of 5,000 x 1,000 in at most 10 s; the search on 5,000 x 1,000 in at
# most 10 s; the ball on 10,000 x 272 in at most 1 s.
#
# Exit status: 0 when every stage gave the same answer on every run and
# the least expected VI of the draws was the search's best draw (targets
# missed are shown in the table, not an error); 1 otherwise, or on a build
# failure.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD

SAMPLER_DATA=${SAMPLER_DATA:-bench/data}
sampled=""
for f in "$SAMPLER_DATA"/*.txt.gz; do
  [ -f "$f" ] && sampled="$sampled $(basename "$f" .txt.gz)"
done
scaling="S1000x500 S1000x1000 S1000x2000 S1000x4000 S1000x8000 S500x1000 S2000x1000 S4000x1000 S8000x1000"
moved="S2000x1000b25 S2000x1000b50 S2000x1000b200 S2000x1000b400"
WORKLOADS=${WORKLOADS:-W10 W11 $sampled $scaling $moved}
RUNS=${RUNS:-3}
BUILD_DIR=${BUILD_DIR:-build-bench}
WORKLOAD_DIR=${WORKLOAD_DIR:-$BUILD_DIR/workloads}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
CPU=${CPU:-$(awk '/^Cpus_allowed_list:/ { split($2, a, /[-,]/); print a[1] }' /proc/self/status 2>/dev/null)}

die() {
  echo "run_vi_benchmarks: $*" >&2
  exit 1
}

[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive whole number, not '$RUNS'"
pin=()
if [ -n "$CPU" ] && [ "$CPU" != none ]; then
  command -v taskset >/dev/null || die "taskset is needed to pin the runs to CPU $CPU (or set CPU=none)"
  pin=(taskset -c "$CPU")
fi
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$root/$BUILD_DIR ;; esac
case $WORKLOAD_DIR in /*) ;; *) WORKLOAD_DIR=$root/$WORKLOAD_DIR ;; esac

echo "== building Release in $BUILD_DIR"
mkdir -p "$BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCHMARKS=ON >"$BUILD_DIR/configure.log" 2>&1 ||
  die "configuring failed (log: $BUILD_DIR/configure.log)"
cmake --build "$BUILD_DIR" -j "$JOBS" --target vi_benchmark generate_workloads \
  >"$BUILD_DIR/build.log" 2>&1 || die "building failed (log: $BUILD_DIR/build.log)"
generator=$BUILD_DIR/bench/generate_workloads

# Workloads: generated once and cached with the generator's checksum; the
# sampler's draws unpacked.
mkdir -p "$WORKLOAD_DIR"
generatorVersion=$(sha256sum bench/generate_workloads.cpp | cut -d' ' -f1)
args=()
for w in $WORKLOADS; do
  file=$WORKLOAD_DIR/$w.txt
  if [ -f "$SAMPLER_DATA/$w.txt.gz" ]; then
    [ -f "$file" ] || gunzip -c "$SAMPLER_DATA/$w.txt.gz" >"$file"
  else
    "$generator" --counts "$w" >/dev/null || die "unknown workload $w"
    stamp=$WORKLOAD_DIR/$w.version
    if ! [ -f "$file" ] || ! [ -f "$stamp" ] || [ "$(cat "$stamp")" != "$generatorVersion" ]; then
      "$generator" "$w" "$file" || die "generating $w failed"
      echo "$generatorVersion" >"$stamp"
    fi
  fi
  args+=("$w=$file")
done

cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
echo "CPU: ${cpu:-unknown}, runs on processor ${pin[2]:-any}"
"${pin[@]}" "$BUILD_DIR/bench/vi_benchmark" "$RUNS" "${args[@]}" || die "the benchmark failed"
