#!/usr/bin/env bash
# The search for the clustering of least expected loss, timed: whole runs of
# orvane-search --verbose (reading, pair counts and search included) on the
# chain workloads of bench/generate_workloads (W1 to W11), on the draws of
# the Dirichlet-process sampler in bench/data/ (where they are), and on the
# scaling workloads (1,000 draws of 500 to 8,000 items, 500 to 8,000 draws
# of 1,000 items), with the loss found, the best draw's and the lower bound
# side by side.
#
#   bash bench/run_search_benchmarks.sh
#
# Settings, all optional, from the environment:
#   WORKLOADS     workloads to run (default: W1 .. W11, the sampler's draws,
#                 then the scaling ones); a sampler file is named by its
#                 file name without .txt.gz, e.g. quakes-5000x1000
#   SAMPLER_DATA  the folder of the sampler's draws (default bench/data)
#   LOSSES        "binder", "vi" or both (default binder)
#   RUNS          timed runs of each (default 3), after untimed runs of half
#                 a second where a run takes under a second; the time shown
#                 is their median, the memory their maximum
#   SLOW_SECONDS  a run whose first timing takes longer is run once (default 30)
#   CPU           the processor every run is pinned to (default: the first
#                 this script may run on; "none": not pinned)
#   BUILD_DIR     build folder (default build-bench)
#   WORKLOAD_DIR  workload cache (default $BUILD_DIR/workloads)
#   JOBS          parallel build jobs (default: the number of cores)
#
# The targets: Binder on 5,000 draws x 1,000 items (W11, and the sampler's
# quakes) in at most 1 s, on 100 x 20,000 (W9) in at most 10 s.
#
# Exit status: 0 when every run printed the same from one run to the next
# (targets missed are shown in the table, not an error); 1 on a build
# failure or a failed run.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD

chains="W1 W2 W3 W4 W5 W6 W7 W8 W9 W10 W11"
scaling="S1000x500 S1000x1000 S1000x2000 S1000x4000 S1000x8000 S500x1000 S2000x1000 S4000x1000 S8000x1000"
SAMPLER_DATA=${SAMPLER_DATA:-bench/data}
sampled=""
for f in "$SAMPLER_DATA"/*.txt.gz; do
  [ -f "$f" ] && sampled="$sampled $(basename "$f" .txt.gz)"
done
WORKLOADS=${WORKLOADS:-$chains $sampled $scaling}
LOSSES=${LOSSES:-binder}
RUNS=${RUNS:-3}
SLOW_SECONDS=${SLOW_SECONDS:-30}
BUILD_DIR=${BUILD_DIR:-build-bench}
WORKLOAD_DIR=${WORKLOAD_DIR:-$BUILD_DIR/workloads}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
CPU=${CPU:-$(awk '/^Cpus_allowed_list:/ { split($2, a, /[-,]/); print a[1] }' /proc/self/status 2>/dev/null)}

die() {
  echo "run_search_benchmarks: $*" >&2
  exit 1
}

[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive whole number, not '$RUNS'"
for l in $LOSSES; do
  [[ $l == binder || $l == vi ]] || die "unknown loss '$l' in LOSSES (known: binder vi)"
done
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
cmake --build "$BUILD_DIR" -j "$JOBS" --target orvane-search generate_workloads measure_run \
  >"$BUILD_DIR/build.log" 2>&1 || die "building failed (log: $BUILD_DIR/build.log)"
search=$BUILD_DIR/orvane-search
generator=$BUILD_DIR/bench/generate_workloads
measure=$BUILD_DIR/bench/measure_run

# Workloads: generated once and cached with the generator's checksum; the
# sampler's draws unpacked.
mkdir -p "$WORKLOAD_DIR"
generatorVersion=$(sha256sum bench/generate_workloads.cpp | cut -d' ' -f1)
declare -A counts
for w in $WORKLOADS; do
  file=$WORKLOAD_DIR/$w.txt
  if [ -f "$SAMPLER_DATA/$w.txt.gz" ]; then
    [ -f "$file" ] || gunzip -c "$SAMPLER_DATA/$w.txt.gz" >"$file"
    [[ $w =~ -([0-9]+)x([0-9]+)$ ]] || die "cannot read the counts from the name $w"
    counts[$w]="${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
  else
    counts[$w]=$("$generator" --counts "$w") || die "unknown workload $w"
    stamp=$WORKLOAD_DIR/$w.version
    if ! [ -f "$file" ] || ! [ -f "$stamp" ] || [ "$(cat "$stamp")" != "$generatorVersion" ]; then
      "$generator" "$w" "$file" || die "generating $w failed"
      echo "$generatorVersion" >"$stamp"
    fi
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One run: sets runSeconds, runKilobytes and runOutputs.
runOnce() {
  "${pin[@]}" "$measure" "$scratch/report" "$@" >"$scratch/out" 2>"$scratch/err" || die "cannot time $*"
  read -r runSeconds runKilobytes runStatus <"$scratch/report"
  [ "$runStatus" == 0 ] || { head -c 2000 "$scratch/err" >&2; die "status $runStatus: $*"; }
  runOutputs="$(sha256sum <"$scratch/out" | cut -d' ' -f1) $(sha256sum <"$scratch/err" | cut -d' ' -f1)"
}

rows=()
cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
for w in $WORKLOADS; do
  read -r nDraws nItems <<<"${counts[$w]}"
  for loss in $LOSSES; do
    echo "== $w, $loss"
    args=("$search" --verbose --loss="$loss" "$WORKLOAD_DIR/$w.txt" "$nDraws" "$nItems")
    runOnce "${args[@]}"
    first=$runOutputs
    cp "$scratch/err" "$scratch/verbose"
    times=()
    peak=$runKilobytes
    n=$RUNS
    if awk -v s="$runSeconds" -v l="$SLOW_SECONDS" 'BEGIN { exit !(s > l) }'; then
      n=0
      times=("$runSeconds")
    elif awk -v s="$runSeconds" 'BEGIN { exit !(s < 1) }'; then
      warm=$runSeconds
      while awk -v s="$warm" 'BEGIN { exit !(s < 0.5) }'; do
        runOnce "${args[@]}"
        warm=$(awk -v s="$warm" -v t="$runSeconds" 'BEGIN { print s + t }')
      done
    else
      times=("$runSeconds")
      n=$((RUNS - 1))
    fi
    for ((r = 0; r < n; r++)); do
      runOnce "${args[@]}"
      [ "$runOutputs" == "$first" ] || die "orvane-search printed differently from one run to the next: ${args[*]}"
      times+=("$runSeconds")
      ((runKilobytes > peak)) && peak=$runKilobytes
    done
    seconds=$(printf '%s\n' "${times[@]}" | sort -g |
      awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
    found=$(sed -n 's/^expected loss: \([^ ]*\).*/\1/p' "$scratch/verbose")
    best=$(sed -n 's/^best candidate: .*expected loss \([^ ]*\).*/\1/p' "$scratch/verbose")
    bound=$(sed -n 's/^lower bound: //p' "$scratch/verbose")
    clusters=$(sed -n 's/^clusters: //p' "$scratch/verbose")
    target=-
    if [ "$loss" == binder ]; then
      case "$w" in
        W11 | quakes-5000x1000) target=1 ;;
        W9) target=10 ;;
      esac
    fi
    rows+=("$w|$nDraws x $nItems|$loss|$seconds|${#times[@]}|$peak|$found|$best|$bound|$clusters|$target")
  done
done

echo
echo "CPU: ${cpu:-unknown}, runs on processor ${pin[2]:-any}"
printf '%s\n' "${rows[@]}" | awk -F'|' '
  BEGIN {
    printf "%-18s %-14s %-6s %9s %8s %15s %15s %15s %8s %8s %4s  %s\n", "workload", "draws x items",
           "loss", "seconds", "MB", "found", "best draw", "bound", "vs best", "vs bound", "k", "target"
  }
  {
    vsBest = $8 > 0 ? sprintf("%.2f%%", ($7 - $8) / $8 * 100) : "-"
    vsBound = $9 > 0 ? sprintf("%.2f%%", ($7 - $9) / $9 * 100) : "-"
    verdict = $11 == "-" ? "-" : sprintf("<= %s s %s", $11, $4 <= $11 ? "ok" : "MISSED")
    printf "%-18s %-14s %-6s %9.3f %8.1f %15.8g %15.8g %15.8g %8s %8s %4s  %s\n", $1, $2, $3, $4, $6 / 1024,
           $7, $8, $9, vsBest, vsBound, $10, verdict
  }'
echo "seconds: median of the timed runs of the whole command (reading, pair counts and search), after"
echo "untimed runs of half a second where a run takes under a second; MB: peak resident set; found,"
echo "best draw, bound: the expected loss found, the best draw's and the lower bound as --verbose prints"
echo "them; vs best, vs bound: how far the loss found lies below the best draw's and above the bound;"
echo "k: clusters found."
