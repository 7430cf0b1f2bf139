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
#   BASELINE          a git revision (e.g. a commit before a change): its
#                     orvane is built from `git archive` of it in
#                     $BUILD_DIR/baseline-COMMIT/ (the working tree is not
#                     touched), must print the same as orvane on every
#                     workload, and is timed with it run by run in turn
#                     (the order reversed every round), under the same rules;
#                     the script then prints the table of each and the ratio
#                     orvane / baseline, of the medians and round by round
#                     (the median of the rounds' ratios, judged against 5 %)
#
# Exit status: 0 when every run printed the same as the reference (and as the
# baseline; targets missed and ratios beyond 5 % are shown in the tables, not
# an error); 1 on a build failure, a failed run or outputs that differ.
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
BASELINE=${BASELINE:-}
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
if [ -n "$BASELINE" ]; then
  command -v git >/dev/null || die "git is needed to build the baseline (BASELINE=$BASELINE)"
  baselineCommit=$(git rev-parse --verify --quiet "$BASELINE^{commit}") ||
    die "BASELINE: '$BASELINE' is not a revision of the repository in $root"
fi
# A short run on a processor that has been idle runs up to half again as long
# as on one kept busy (a shared host's power states): every run goes on one
# processor, after untimed runs that keep it busy (timePrograms).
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

# The baseline's orvane, from its own sources (git archive, not a checkout)
# and with the same compiler in a build folder of its own.
if [ -n "$BASELINE" ]; then
  baselineDir=$BUILD_DIR/baseline-${baselineCommit:0:12}
  baselineName=$(git rev-parse --short "$baselineCommit")
  echo "== building the baseline, $baselineName, in $baselineDir"
  if [ "$(cat "$baselineDir/source.commit" 2>/dev/null)" != "$baselineCommit" ]; then
    rm -rf "$baselineDir"
    mkdir -p "$baselineDir/source"
    git archive --format=tar "$baselineCommit" | tar -x -C "$baselineDir/source" ||
      die "cannot extract the sources of $baselineCommit"
    echo "$baselineCommit" >"$baselineDir/source.commit"
  fi
  cmake -S "$baselineDir/source" -B "$baselineDir/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$BUILD_DIR/CMakeCache.txt")" \
    >"$baselineDir/configure.log" 2>&1 ||
    { tail -n 40 "$baselineDir/configure.log" >&2; die "configuring the baseline failed (log: $baselineDir/configure.log)"; }
  cmake --build "$baselineDir/build" -j "$JOBS" --target orvane >"$baselineDir/build.log" 2>&1 ||
    { tail -n 40 "$baselineDir/build.log" >&2; die "building the baseline failed (log: $baselineDir/build.log)"; }
  baseline=$baselineDir/build/orvane
  [ -x "$baseline" ] || die "the baseline's build did not produce $baseline"
fi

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
[ -n "$BASELINE" ] && echo "baseline: $(git log -1 --format='%H %s' "$baselineCommit" | cut -c 1-120)"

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
  printf '   %-10s status, stdout sha256, stderr sha256: %s\n' "$1:" "$2" >&2
  printf '   %-10s status, stdout sha256, stderr sha256: %s\n' "$3:" "$4" >&2
  die "$1 and the $3 print differently on $5"
}

# Runs program k of timedPrograms once (see runOnce), and checks that it
# succeeded and printed what its first run printed (firstOutputs[k]).
runTimed() {
  local k=$1
  shift
  runOnce "${timedPrograms[k]}" "$@"
  if [ "$runStatus" != 0 ]; then
    head -c 2000 "$scratch/err" >&2
    die "${timedNames[k]} failed with status $runStatus: ${timedPrograms[k]} $*"
  fi
  if [ -z "${firstOutputs[k]:-}" ]; then
    firstOutputs[k]=$runOutputs
  elif [ "$runOutputs" != "${firstOutputs[k]}" ]; then
    die "${timedNames[k]} printed differently from one run to the next: ${timedPrograms[k]} $*"
  fi
}

# Times the programs of timedPrograms (named in timedNames: orvane alone, the
# reference alone, or orvane and the baseline) on the same arguments, run by
# run in turn, the order reversed every round, so that a stretch of the
# host's slowness falls on each alike. RUNS rounds, or one where a first run
# is slow or `once` is set. Checks that every run of a program prints the
# same, the first program's first run as `expected` (outputs, when given)
# and every other program's as the first program's. Sets per program k
# timedSeconds[k] (the median), timedKilobytes[k] (the maximum),
# timedRuns[k] and timedOutputs[k]; and with two programs pairedRatio, the
# median over the rounds of the first one's time / the second one's.
timePrograms() {
  local once=$1 expected=$2
  shift 2
  local count=${#timedPrograms[@]} k r t rounds=$RUNS timedFirst=1
  local -a times=() peak=() warm=() last=()
  firstOutputs=()
  for ((k = 0; k < count; k++)); do
    runTimed "$k" "$@"
    times[k]=$runSeconds peak[k]=$runKilobytes warm[k]=$runSeconds last[k]=$runSeconds
    if ((k == 0)) && [ -n "$expected" ] && [ "${firstOutputs[0]}" != "$expected" ]; then
      mismatch orvane "$expected" "${timedNames[0]}" "${firstOutputs[0]}" "$label"
    fi
    if ((k > 0)) && [ "${firstOutputs[k]}" != "${firstOutputs[0]}" ]; then
      mismatch "${timedNames[0]}" "${firstOutputs[0]}" "${timedNames[k]}" "${firstOutputs[k]}" "$label"
    fi
  done
  local slow=0 short=0
  for ((k = 0; k < count; k++)); do
    if [ "$once" == 1 ] || awk -v s="${warm[k]}" -v l="$SLOW_SECONDS" 'BEGIN { exit !(s > l) }'; then slow=1; fi
    if awk -v s="${warm[k]}" 'BEGIN { exit !(s < 1) }'; then short=1; fi
  done
  if ((slow)); then
    rounds=1
  elif ((short)); then
    # A run under a second is timed after untimed runs of at least half a
    # second in all, the first run included: they bring the processor out
    # of its idle state (and the file into the cache). It is timed RUNS
    # times, or as many as take about SPAN_SECONDS, whichever is more, so
    # that a stretch of the shared host's slowness, which can last a second,
    # moves the median little; programs timed in turn take the most rounds
    # any of them needs.
    local warming=1
    while ((warming)); do
      warming=0
      for ((k = 0; k < count; k++)); do
        awk -v s="${warm[k]}" 'BEGIN { exit !(s < 0.5) }' || continue
        runTimed "$k" "$@"
        warm[k]=$(awk -v s="${warm[k]}" -v t="$runSeconds" 'BEGIN { print s + t }')
        last[k]=$runSeconds
        warming=1
      done
    done
    rounds=0
    for ((k = 0; k < count; k++)); do
      rounds=$(awk -v s="${last[k]}" -v r="$RUNS" -v span="$SPAN_SECONDS" -v most="$rounds" \
        'BEGIN { n = int(span / (s > 0.001 ? s : 0.001)); if (n > 200) n = 200; if (n < r) n = r; print (n > most ? n : most) }')
      times[k]="" peak[k]=0
    done
    timedFirst=0
  fi
  for ((r = timedFirst; r < rounds; r++)); do
    for ((t = 0; t < count; t++)); do
      k=$((r % 2 ? count - 1 - t : t))
      runTimed "$k" "$@"
      times[k]="${times[k]} $runSeconds"
      if ((runKilobytes > peak[k])); then peak[k]=$runKilobytes; fi
    done
  done
  timedSeconds=() timedKilobytes=() timedRuns=() timedOutputs=()
  for ((k = 0; k < count; k++)); do
    timedSeconds[k]=$(printf '%s\n' ${times[k]} | sort -g |
      awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
    timedKilobytes[k]=${peak[k]}
    timedRuns[k]=$(printf '%s\n' ${times[k]} | wc -l)
    timedOutputs[k]=${firstOutputs[k]}
  done
  pairedRatio=-
  if ((count == 2)); then
    pairedRatio=$(paste -d' ' <(printf '%s\n' ${times[0]}) <(printf '%s\n' ${times[1]}) |
      awk '{ print $1 / ($2 > 0 ? $2 : 1e-6) }' | sort -g |
      awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
  fi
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
    timedNames=(orvane) timedPrograms=("$orvane")
    if [ -n "$BASELINE" ]; then
      timedNames+=(baseline) timedPrograms+=("$baseline")
      echo "== $label: orvane and the baseline, run by run in turn"
    else
      echo "== $label: orvane"
    fi
    timePrograms 0 "" "${args[@]}"
    oSeconds=${timedSeconds[0]} oKilobytes=${timedKilobytes[0]} oRuns=${timedRuns[0]} oOutputs=${timedOutputs[0]}
    bSeconds=- bKilobytes=- bRuns=0 bRatio=-
    if [ -n "$BASELINE" ]; then
      bSeconds=${timedSeconds[1]} bKilobytes=${timedKilobytes[1]} bRuns=${timedRuns[1]} bRatio=$pairedRatio
      echo "   the baseline prints the same (status, stdout and stderr)"
    fi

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
      timedNames=(reference) timedPrograms=("$reference")
      timePrograms "$(referenceOnce "$w" && echo 1 || echo 0)" "$oOutputs" "${args[@]}"
      rSeconds=${timedSeconds[0]} rKilobytes=${timedKilobytes[0]} rRuns=${timedRuns[0]} rOutputs=${timedOutputs[0]}
      grep -v -F "$key " "$recorded" >"$recorded.new" || true
      echo "$key $rOutputs" >>"$recorded.new"
      mv "$recorded.new" "$recorded"
    fi
    if [ "$oOutputs" != "$rOutputs" ]; then mismatch orvane "$oOutputs" reference "$rOutputs" "$label"; fi
    echo "   same output (status, stdout and stderr)"
    rows+=("$w|$m|$oSeconds|$oRuns|$rSeconds|$rRuns|$oKilobytes|$rKilobytes|$(speedTarget "$w" "$m")|$(memoryTarget "$w")|$newShare|$bSeconds|$bRuns|$bKilobytes|$bRatio")
  done
done

# Tables -----------------------------------------------------------------
# A row's fields: workload, mode, orvane's seconds, runs; the reference's
# seconds, runs; orvane's and the reference's kilobytes; the speed and
# memory targets; the share of new partitions; the baseline's seconds, runs
# and kilobytes, and the median of orvane's time / the baseline's over the
# rounds.

# The table of one program against the reference: `name` heads its columns,
# its seconds, runs and kilobytes are the fields numbered `fields`.
printTable() {
  local name=$1 fields=$2
  printf '%s\n' "${rows[@]}" | awk -F'|' -v runs="$RUNS" -v name="$name" -v fields="$fields" '
    function verdict(ok) { return ok ? "ok" : "MISSED" }
    BEGIN {
      split(fields, f, " ")
      printf "%-4s %-2s %6s %12s %14s %9s %10s %13s %8s  %s\n", "load", "-p", "new %", name " s",
             "reference s", "speedup", name " MB", "reference MB", "memory", "targets"
    }
    {
      s = $(f[1]); n = $(f[2]); kb = $(f[3])
      p = $2 == "p" ? "-p" : ""
      own = sprintf("%.4f", s) (n < runs ? "(1)" : "")
      ref = $5 == "-" ? "-" : sprintf("%.4f", $5) ($6 < runs ? "(1)" : "")
      speed = $5 == "-" ? "-" : sprintf("%.1fx", $5 / (s > 0 ? s : 1e-6))
      refMB = $8 == "-" ? "-" : sprintf("%.1f", $8 / 1024)
      mem = $8 == "-" ? "-" : sprintf("%.2f", kb / $8)
      targets = ""
      if ($9 != "-")
        targets = sprintf("speed>=%sx %s", $9, $5 == "-" ? "unknown" : verdict($5 / (s > 0 ? s : 1e-6) >= $9))
      if ($10 != "-")
        targets = targets (targets == "" ? "" : ", ") sprintf("memory<=%s %s", $10, $8 == "-" ? "unknown" : verdict(kb / $8 <= $10))
      printf "%-4s %-2s %6s %12s %14s %9s %10.1f %13s %8s  %s\n", $1, p, $11, own, ref, speed, kb / 1024,
             refMB, mem, targets == "" ? "-" : targets
    }'
}

echo
echo "CPU: ${cpu:-unknown}"
[ -n "$BASELINE" ] && echo "orvane:"
printTable orvane "3 4 7"
if [ -n "$BASELINE" ]; then
  echo "the baseline, $baselineName:"
  printTable baseline "12 13 14"
fi
echo "new % = distinct partitions among the draws (label values aside) / draws, rounded down to a tenth;"
echo "times are medians of RUNS=$RUNS runs or more on processor ${pin[2]:-any} (where a run takes under a second: as"
echo "many as take $SPAN_SECONDS s, at most 200, after untimed runs of half a second), or the one run marked (1) (W4's"
echo "and W9's reference, and wherever the first run took over $SLOW_SECONDS s); memory is the peak resident set over"
echo "the timed runs; speedup = reference / orvane, memory = orvane / reference$([ -n "$BASELINE" ] &&
  echo " (in the baseline's table, of the baseline)")."
if [ -n "$BASELINE" ]; then
  # The change a row must stay within, either way, to count as no change.
  allowedChange=0.05
  echo
  echo "orvane against the baseline, $baselineName, timed run by run in turn:"
  printf '%s\n' "${rows[@]}" | awk -F'|' -v allowed="$allowedChange" '
    BEGIN {
      printf "%-4s %-2s %12s %12s %13s %9s  %s\n", "load", "-p", "baseline s", "orvane s", "new/baseline",
             "by round", "within " allowed * 100 " %"
    }
    {
      ratio = $3 / ($12 > 0 ? $12 : 1e-6)
      verdict = $15 > 1 + allowed ? "SLOWER" : $15 < 1 - allowed ? "faster" : "ok"
      slower += verdict == "SLOWER"
      faster += verdict == "faster"
      printf "%-4s %-2s %12.4f %12.4f %13.3f %9.3f  %s\n", $1, $2 == "p" ? "-p" : "", $12, $3, ratio, $15, verdict
    }
    END {
      if (slower + faster == 0) {
        printf "every row within %s %%\n", allowed * 100
      } else {
        printf "of %d rows, %d slower and %d faster by more than %s %%\n", NR, slower, faster, allowed * 100
      }
    }'
  echo "new/baseline = orvane's median / the baseline's; by round = the median over the rounds of orvane's time /"
  echo "the baseline's in the same round (each round runs both, the order reversed every round), which a stretch of"
  echo "the host's slowness moves less; the verdict is on it."
fi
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
