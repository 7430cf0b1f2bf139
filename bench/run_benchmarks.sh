#!/usr/bin/env bash
# Whole-run benchmarks: times orvane and the literal reference (the oracle of
# the tests, built with the same Release flags) on the generated workloads,
# with and without -p, after checking that both print the same bytes.
#
#   bash bench/run_benchmarks.sh
#
# The workloads (bench/generate_workloads.cpp gives their shapes): W1 to W4
# thinned chains, most draws a few moves from the one before; W5 1,200
# candidates at the same score; W6 to W11 chains recorded every sweep, nearly
# every draw a new partition. The table shows, per workload, the share of
# draws that are distinct partitions (label values aside), as the generator
# counts them (generate_workloads --stats).
#
# Settings, all optional, from the environment:
#   WORKLOADS         workloads to run (default "W1 W2 W3 W4 W5 W6 W7 W8 W9
#                     W10 W11")
#   MODES             "plain", "p" or both (default "plain p")
#   RUNS              timed runs of each program (default 5), after
#                     untimed runs for at least half a second where a run
#                     takes under a second; the time shown is their median,
#                     the memory their maximum
#   SPAN_SECONDS      a program whose runs take under a second is timed
#                     more than RUNS times where that many runs take less
#                     than this (default 3; at most 200 runs)
#   CPU               the processor every run is pinned to (default: the
#                     first this script may run on; "none": not pinned)
#   SLOW_SECONDS      a program whose first run takes longer is run once
#                     (default 60); the reference is always run once on W4
#                     and W9 (minutes a run)
#   SKIP_REFERENCE_W4 1: do not run the reference on W4; orvane's output is
#                     then checked against the reference's output of an
#                     earlier benchmark run when one is recorded
#   BUILD_DIR         build folder (default build-bench)
#   WORKLOAD_DIR      workload cache (default $BUILD_DIR/workloads)
#   JOBS              parallel build jobs (default: the number of cores)
#   MICRO             1 (default): also build the Google Benchmark
#                     micro-benchmarks (bench/micro; on Debian, as root, the
#                     script installs libbenchmark-dev when it is missing) and
#                     print the reader's bytes per second; 0: skip them
#
# Exit status: 0 when every run printed the same as the reference (targets
# missed are shown in the table, not an error); 1 on a build failure, a
# failed run or outputs that differ.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD

allWorkloads="W1 W2 W3 W4 W5 W6 W7 W8 W9 W10 W11"
WORKLOADS=${WORKLOADS:-$allWorkloads}
MODES=${MODES:-plain p}
RUNS=${RUNS:-5}
SLOW_SECONDS=${SLOW_SECONDS:-60}
SPAN_SECONDS=${SPAN_SECONDS:-3}
SKIP_REFERENCE_W4=${SKIP_REFERENCE_W4:-0}
BUILD_DIR=${BUILD_DIR:-build-bench}
WORKLOAD_DIR=${WORKLOAD_DIR:-$BUILD_DIR/workloads}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
MICRO=${MICRO:-1}
CPU=${CPU:-$(awk '/^Cpus_allowed_list:/ { split($2, a, /[-,]/); print a[1] }' /proc/self/status 2>/dev/null)}

die() {
  echo "run_benchmarks: $*" >&2
  exit 1
}

[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive whole number, not '$RUNS'"
[[ $SLOW_SECONDS =~ ^[0-9]+([.][0-9]+)?$ ]] || die "SLOW_SECONDS must be a number, not '$SLOW_SECONDS'"
[[ $SPAN_SECONDS =~ ^[0-9]+([.][0-9]+)?$ ]] || die "SPAN_SECONDS must be a number, not '$SPAN_SECONDS'"
for w in $WORKLOADS; do
  [[ $w =~ ^W([1-9]|1[01])$ ]] || die "unknown workload '$w' in WORKLOADS (known: $allWorkloads)"
done
for m in $MODES; do
  [[ $m == plain || $m == p ]] || die "unknown mode '$m' in MODES (known: plain p)"
done
for tool in cmake sha256sum awk sort; do
  command -v "$tool" >/dev/null || die "$tool is needed and not installed"
done
# A short run on a processor that has been idle runs up to half again as long
# as on one kept busy (a shared host's power states): every run goes on one
# processor, after untimed runs that keep it busy (timeProgram).
pin=()
if [ -n "$CPU" ] && [ "$CPU" != none ]; then
  [[ $CPU =~ ^[0-9]+$ ]] || die "CPU must be a processor number or none, not '$CPU'"
  command -v taskset >/dev/null || die "taskset is needed to pin the runs to CPU $CPU (or set CPU=none)"
  taskset -c "$CPU" true 2>/dev/null || die "cannot run on processor $CPU (CPU)"
  pin=(taskset -c "$CPU")
fi

start=$(date +%s)
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$root/$BUILD_DIR ;; esac
case $WORKLOAD_DIR in /*) ;; *) WORKLOAD_DIR=$root/$WORKLOAD_DIR ;; esac

# Build ------------------------------------------------------------------
echo "== building Release in $BUILD_DIR"
mkdir -p "$BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCHMARKS=ON >"$BUILD_DIR/configure.log" 2>&1 ||
  { tail -n 40 "$BUILD_DIR/configure.log" >&2; die "configuring failed (log: $BUILD_DIR/configure.log)"; }
cmake --build "$BUILD_DIR" -j "$JOBS" \
  --target orvane orvane_reference_cli generate_workloads measure_run >"$BUILD_DIR/build.log" 2>&1 ||
  { tail -n 40 "$BUILD_DIR/build.log" >&2; die "building failed (log: $BUILD_DIR/build.log)"; }

orvane=$BUILD_DIR/orvane
reference=$BUILD_DIR/bench/orvane_reference
generator=$BUILD_DIR/bench/generate_workloads
measure=$BUILD_DIR/bench/measure_run
for binary in "$orvane" "$reference" "$generator" "$measure"; do
  [ -x "$binary" ] || die "the build did not produce $binary"
done

# Micro-benchmarks: Google Benchmark is found at configure time, so after
# installing it the build is configured again.
micro=$BUILD_DIR/bench/micro/orvane_micro
microTarget=$BUILD_DIR/bench/micro/CMakeFiles/orvane_micro.dir
if [ "$MICRO" == 1 ]; then
  if [ ! -d "$microTarget" ] && command -v apt-get >/dev/null && [ "$(id -u)" == 0 ] &&
     ! dpkg -s libbenchmark-dev >/dev/null 2>&1; then
    echo "== installing libbenchmark-dev for the micro-benchmarks"
    if DEBIAN_FRONTEND=noninteractive apt-get install -y -q libbenchmark-dev >"$BUILD_DIR/apt.log" 2>&1; then
      cmake -S . -B "$BUILD_DIR" >>"$BUILD_DIR/configure.log" 2>&1 ||
        die "configuring failed (log: $BUILD_DIR/configure.log)"
    else
      echo "   could not install it (log: $BUILD_DIR/apt.log)"
    fi
  fi
  if [ -d "$microTarget" ]; then
    cmake --build "$BUILD_DIR" -j "$JOBS" --target orvane_micro >>"$BUILD_DIR/build.log" 2>&1 ||
      { tail -n 40 "$BUILD_DIR/build.log" >&2; die "building the micro-benchmarks failed (log: $BUILD_DIR/build.log)"; }
  else
    echo "== Google Benchmark not found: micro-benchmarks skipped"
  fi
fi

cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
compiler=$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$BUILD_DIR/CMakeCache.txt")
flags=$(awk -F= '/^CMAKE_CXX_FLAGS_RELEASE:/ { print $2 }' "$BUILD_DIR/CMakeCache.txt")
echo "CPU: ${cpu:-unknown}, runs on processor ${pin[2]:-any}"
echo "compiler: $compiler $("$compiler" -dumpfullversion 2>/dev/null || true), Release flags: $flags"

# Workloads --------------------------------------------------------------
# A workload file and its statistics ("distinct-partitions draws percent")
# depend only on the generator's source, so cached ones stamped with the
# same source checksum are reused.
mkdir -p "$WORKLOAD_DIR"
generatorVersion=$(sha256sum bench/generate_workloads.cpp | cut -d' ' -f1)
echo "== workloads in $WORKLOAD_DIR"
for w in $WORKLOADS; do
  file=$WORKLOAD_DIR/$w.txt
  stats=$WORKLOAD_DIR/$w.stats
  stamp=$WORKLOAD_DIR/$w.version
  if [ -f "$file" ] && [ -s "$stats" ] && [ -f "$stamp" ] &&
     [ "$(cat "$stamp")" == "$generatorVersion" ]; then
    echo "$w: cached"
  else
    rm -f "$stamp"
    "$generator" "$w" "$file" || die "generating $w failed"
    "$generator" --stats "$w" >"$stats" || die "counting the partitions of $w failed"
    echo "$generatorVersion" >"$stamp"
    echo "$w: generated"
  fi
done

# Runs -------------------------------------------------------------------
scratch=$BUILD_DIR/runs
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
# Outputs of earlier reference runs: workload, mode, reference binary
# checksum, status, stdout checksum, stderr checksum.
recorded=$WORKLOAD_DIR/reference-outputs.txt
touch "$recorded"
referenceVersion=$(sha256sum "$reference" | cut -d' ' -f1)

# Runs one program once: sets runSeconds, runKilobytes, runStatus and
# runOutputs (status and the checksums of stdout and stderr).
runOnce() {
  local program=$1
  shift
  "${pin[@]}" "$measure" "$scratch/report" "$program" "$@" >"$scratch/out" 2>"$scratch/err" ||
    die "cannot time $program"
  read -r runSeconds runKilobytes runStatus <"$scratch/report"
  runOutputs="$runStatus $(sha256sum <"$scratch/out" | cut -d' ' -f1) $(sha256sum <"$scratch/err" | cut -d' ' -f1)"
}

# Stops the benchmark on outputs that differ: timing them would be worthless.
mismatch() {
  echo "   orvane:    status, stdout sha256, stderr sha256: $1" >&2
  echo "   reference: status, stdout sha256, stderr sha256: $2" >&2
  die "orvane and the reference print differently on $3"
}

# Runs one program RUNS times (once when slow or when `once` is set) and
# checks that every run prints the same, and the first one as orvane did
# when `expected` (orvane's outputs) is given. Sets seconds (the median),
# kilobytes (the maximum), nRuns and outputs.
timeProgram() {
  local name=$1 once=$2 expected=$3
  shift 3
  local times=() peak=0 first=""
  local n=$RUNS
  for ((r = 0; r < n; r++)); do
    runOnce "$@"
    if [ "$runStatus" != 0 ]; then
      head -c 2000 "$scratch/err" >&2
      die "$name failed with status $runStatus: $*"
    fi
    if [ -z "$first" ]; then
      first=$runOutputs
      if [ -n "$expected" ] && [ "$first" != "$expected" ]; then mismatch "$expected" "$first" "$label"; fi
      if [ "$once" == 1 ] || awk -v s="$runSeconds" -v l="$SLOW_SECONDS" 'BEGIN { exit !(s > l) }'; then
        n=1
      elif awk -v s="$runSeconds" 'BEGIN { exit !(s < 1) }'; then
        # A run under a second is timed after untimed runs of at least half
        # a second in all, this one first: they bring the processor out of
        # its idle state (and the file into the cache). It is timed RUNS
        # times, or as many as take about SPAN_SECONDS, whichever is more,
        # so that a stretch of the shared host's slowness, which can last a
        # second, moves the median little.
        local warm=$runSeconds
        while awk -v s="$warm" 'BEGIN { exit !(s < 0.5) }'; do
          runOnce "$@"
          [ "$runOutputs" == "$first" ] || die "$name printed differently from one run to the next: $*"
          warm=$(awk -v s="$warm" -v t="$runSeconds" 'BEGIN { print s + t }')
        done
        n=$(awk -v s="$runSeconds" -v r="$RUNS" -v span="$SPAN_SECONDS" \
          'BEGIN { n = int(span / (s > 0.001 ? s : 0.001)); if (n > 200) n = 200; print (n > r ? n : r) + 1 }')
        continue
      fi
    elif [ "$runOutputs" != "$first" ]; then
      die "$name printed differently from one run to the next: $*"
    fi
    times+=("$runSeconds")
    if ((runKilobytes > peak)); then peak=$runKilobytes; fi
  done
  seconds=$(printf '%s\n' "${times[@]}" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
  kilobytes=$peak
  nRuns=${#times[@]}
  outputs=$first
}

# The targets: the speed ratio (reference time / orvane time) and the memory
# ratio (orvane peak / reference peak) a row must reach; "-" for none.
speedTarget() {
  case "$1 $2" in
    "W1 plain" | "W3 plain") echo 30 ;;
    "W2 plain" | "W4 plain") echo 100 ;;
    "W1 p" | "W2 p") echo 20 ;;
    "W5 plain" | "W5 p") echo 1 ;;  # many ties: never slower
    "W6 plain" | "W11 plain") echo 60 ;;
    "W7 plain") echo 20 ;;
    "W8 plain") echo 150 ;;
    "W9 plain") echo 250 ;;
    "W10 plain") echo 40 ;;
    *) echo - ;;
  esac
}
memoryTarget() {
  case "$1" in
    W2 | W4) echo 0.5 ;;
    *) echo - ;;
  esac
}

# The reference takes minutes a run on these (20,000 items): it is run once.
referenceOnce() {
  [ "$1" == W4 ] || [ "$1" == W9 ]
}

rows=()
for w in $WORKLOADS; do
  file=$WORKLOAD_DIR/$w.txt
  read -r nClusterings nItems < <("$generator" --counts "$w")
  read -r _ _ newShare <"$WORKLOAD_DIR/$w.stats"
  for m in $MODES; do
    args=("$file" "$nClusterings" "$nItems")
    [ "$m" == p ] && args=(-p "${args[@]}")
    label="$w $([ "$m" == p ] && echo -p || echo "  ")"
    echo "== $label: orvane"
    timeProgram orvane 0 "" "$orvane" "${args[@]}"
    oSeconds=$seconds oKilobytes=$kilobytes oRuns=$nRuns oOutputs=$outputs

    key="$w $m $referenceVersion"
    if [ "$w" == W4 ] && [ "$SKIP_REFERENCE_W4" == 1 ]; then
      echo "== $label: reference skipped (SKIP_REFERENCE_W4=1)"
      rSeconds=- rKilobytes=- rRuns=0
      rOutputs=$(awk -v k="$key" '$1 " " $2 " " $3 == k { $1 = $2 = $3 = ""; sub(/^ +/, ""); o = $0 } END { print o }' "$recorded")
      if [ -z "$rOutputs" ]; then
        echo "   warning: no recorded reference output for $w $m; orvane's output is not checked"
        rOutputs=$oOutputs
      fi
    else
      echo "== $label: reference"
      timeProgram reference "$(referenceOnce "$w" && echo 1 || echo 0)" "$oOutputs" "$reference" "${args[@]}"
      rSeconds=$seconds rKilobytes=$kilobytes rRuns=$nRuns rOutputs=$outputs
      grep -v -F "$key " "$recorded" >"$recorded.new" || true
      echo "$key $rOutputs" >>"$recorded.new"
      mv "$recorded.new" "$recorded"
    fi
    if [ "$oOutputs" != "$rOutputs" ]; then mismatch "$oOutputs" "$rOutputs" "$label"; fi
    echo "   same output (status, stdout and stderr)"
    rows+=("$w|$m|$oSeconds|$oRuns|$rSeconds|$rRuns|$oKilobytes|$rKilobytes|$(speedTarget "$w" "$m")|$(memoryTarget "$w")|$newShare")
  done
done

# Table ------------------------------------------------------------------
echo
echo "CPU: ${cpu:-unknown}"
printf '%s\n' "${rows[@]}" | awk -F'|' -v runs="$RUNS" '
  function verdict(ok) { return ok ? "ok" : "MISSED" }
  BEGIN {
    printf "%-4s %-2s %6s %12s %14s %9s %10s %13s %8s  %s\n", "load", "-p", "new %", "orvane s",
           "reference s", "speedup", "orvane MB", "reference MB", "memory", "targets"
  }
  {
    p = $2 == "p" ? "-p" : ""
    own = sprintf("%.4f", $3) ($4 < runs ? "(1)" : "")
    ref = $5 == "-" ? "-" : sprintf("%.4f", $5) ($6 < runs ? "(1)" : "")
    speed = $5 == "-" ? "-" : sprintf("%.1fx", $5 / ($3 > 0 ? $3 : 1e-6))
    refMB = $8 == "-" ? "-" : sprintf("%.1f", $8 / 1024)
    mem = $8 == "-" ? "-" : sprintf("%.2f", $7 / $8)
    targets = ""
    if ($9 != "-")
      targets = sprintf("speed>=%sx %s", $9, $5 == "-" ? "unknown" : verdict($5 / ($3 > 0 ? $3 : 1e-6) >= $9))
    if ($10 != "-")
      targets = targets (targets == "" ? "" : ", ") sprintf("memory<=%s %s", $10, $8 == "-" ? "unknown" : verdict($7 / $8 <= $10))
    printf "%-4s %-2s %6s %12s %14s %9s %10.1f %13s %8s  %s\n", $1, p, $11, own, ref, speed, $7 / 1024,
           refMB, mem, targets == "" ? "-" : targets
  }'
echo "new % = distinct partitions among the draws (label values aside) / draws, rounded down to a tenth;"
echo "times are medians of RUNS=$RUNS runs or more on processor ${pin[2]:-any} (where a run takes under a second: as"
echo "many as take $SPAN_SECONDS s, at most 200, after untimed runs of half a second), or the one run marked (1) (W4's"
echo "and W9's reference, and wherever the first run took over $SLOW_SECONDS s); memory is the peak resident set over"
echo "the timed runs; speedup = reference / orvane, memory = orvane / reference."
if [ "$MICRO" == 1 ] && [ -x "$micro" ]; then
  echo
  echo "== reader, bytes of candidates text per second ($micro --benchmark_filter=ReadCandidates)"
  "$micro" --benchmark_filter=ReadCandidates --benchmark_min_time=0.5 2>/dev/null |
    awk '/^BM_/ { printf "%-34s %9s ms  %s\n", $1, $2, $NF }'
  echo "   arguments: 0 ten-digit labels (5,000 x 500), 1 one- and two-digit labels (1,000 x 5,000),"
  echo "   2 ten-digit labels, seven draws in eight repeating the one before (100,000 x 50),"
  echo "   3 three- and four-digit labels (1,000 x 5,000)"
  echo
  echo "== pair counting, byte compares per nanosecond and per cycle ($micro --benchmark_filter=CountPairsAvx2)"
  counting=$("$micro" --benchmark_filter=CountPairsAvx2 --benchmark_min_time=0.5 2>&1 || true)
  # The clock Google Benchmark reports; the AVX2 sequence (a compare and a
  # subtract per 32 one-byte ids, two vectors a cycle on the 4 vector pipes)
  # issues at most 64 compares a cycle, 32 and 16 of wider ids.
  mhz=$(printf '%s\n' "$counting" | sed -n 's/^Run on ([0-9]* X \([0-9.]*\) MHz.*/\1/p' | head -n 1)
  echo "   clock: ${mhz:-unknown} MHz"
  printf '%s\n' "$counting" | awk -v mhz="${mhz:-0}" '/^BM_/ {
    v = ""; for (i = 1; i <= NF; i++) if ($i ~ /^compares_per_ns=/) { v = $i; sub(/^compares_per_ns=/, "", v); sub(/\/s$/, "", v) }
    split($1, args, "/"); peak = 64 / args[5]
    if (mhz > 0 && args[6] == 0) printf "%-40s %9s ms  %7.1f per ns  %5.1f per cycle  %3.0f %% of %d\n", $1, $2, v, v * 1000 / mhz, v * 1000 / mhz / peak * 100, peak
    else printf "%-40s %9s ms  %7.1f per ns\n", $1, $2, v }'
  echo "   arguments: candidates, items, labels, bytes of ids, runs of a partition folded into weighted"
  echo "   columns (1: a compare is a candidate's, so a folded column counts as many as its weight) or not"
fi
echo "Whole command: $(($(date +%s) - start)) s"
