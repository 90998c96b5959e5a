#!/usr/bin/env bash
# The login helper's benchmark (Linux): bench/run.sh [build-dir]
#
# Configures and builds a Release build (default build/bench) if needed, then
# for each count of idle processes times the helper with its parent running,
# the floor and pgrep, and writes bench/results/latest.{csv,md,png}.
# Settings (environment): BENCH_COUNTS="100 1000 5000", BENCH_ROUNDS=61,
# BENCH_WARMUP=3, BENCH_HELPER_BUNDLE=<a LoginHelper.app to use instead of
# the built one>, BENCH_RESULTS=<folder for the results>. See bench/README.md.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${1:-$root/build/bench}")
results=${BENCH_RESULTS:-$here/results}
work=$build/bench/work
read -r -a counts <<<"${BENCH_COUNTS:-100 1000 5000}"
rounds=${BENCH_ROUNDS:-61}
warmup=${BENCH_WARMUP:-3}
parent_name=Varnello

say() { printf 'bench: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

for n in "${counts[@]}" "$rounds" "$warmup"; do
  [[ $n =~ ^[0-9]+$ ]] || die "BENCH_COUNTS, BENCH_ROUNDS and BENCH_WARMUP take whole numbers, not '$n'"
done
(( rounds > 0 && ${#counts[@]} > 0 )) || die "nothing to measure"

# What the project builds with, and what the measuring and the plot need.
"$root/scripts/deps.sh" libbenchmark-dev valgrind gnuplot-nox ||
  die "could not install what the benchmark needs; see above"

# ---- Stopping everything we started, however the script ends -------------
own_pgid=$(ps -o pgid= -p $$ | tr -d ' ')
[[ $own_pgid =~ ^[1-9][0-9]*$ ]] || die "cannot tell our own process group (ps from procps)"
fixture_pid=
idle_pgid=
floor=
parent_exe=

# The fixture stops its children and reaps them; the group kill only covers a
# fixture that died without doing so.
stop_fixture() {
  [[ -n $fixture_pid ]] || return 0
  local status=0
  kill -TERM "$fixture_pid" 2>/dev/null || true
  wait "$fixture_pid" 2>/dev/null || status=$?
  # The fixture reports group 0 when it started no idle process; "kill -0"
  # would mean our own group.
  if [[ $idle_pgid =~ ^[0-9]+$ ]] && (( idle_pgid > 1 && idle_pgid != own_pgid )) &&
    kill -0 -- "-$idle_pgid" 2>/dev/null; then
    say "idle processes outlived the fixture; killing group $idle_pgid"
    kill -KILL -- "-$idle_pgid" 2>/dev/null || true
  fi
  fixture_pid= idle_pgid=
  return "$status"
}

# Copies of the fixture's parent that the helper may have launched: they run
# our private copy, so they are found by that exact path.
kill_strays() {
  [[ -n $floor && -x $floor && -n $parent_exe ]] || return 0
  local pids
  pids=$("$floor" "$parent_exe") || return 0
  say "stopping processes still running $parent_exe: $(echo $pids)"
  # shellcheck disable=SC2086 # one pid a word
  kill -TERM $pids 2>/dev/null || true
  sleep 0.5
  if pids=$("$floor" "$parent_exe"); then
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
  fi
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  stop_fixture || true
  kill_strays || true
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# ---- Build ------------------------------------------------------------------
command -v cmake >/dev/null || die "cmake is missing"
command -v ninja >/dev/null || die "ninja is missing (Debian: ninja-build)"
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOGINHELPER_BENCH=ON \
    -DLOGINHELPER_TESTS=OFF >&2
elif ! grep -qx 'LOGINHELPER_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -DLOGINHELPER_BENCH=ON "$build" >&2
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ $build_type == Release ]] || die "$build is a '$build_type' build; the benchmark needs a Release build folder"

cmake --build "$build" --target bench_driver bench_floor bench_fixture >&2
# shellcheck source=/dev/null # written by bench/CMakeLists.txt
source "$build/bench/paths.sh"

if [[ -n ${BENCH_HELPER_BUNDLE:-} ]]; then
  helper_bundle=$(realpath "$BENCH_HELPER_BUNDLE")
  helper_origin="given bundle $helper_bundle"
else
  cmake --build "$build" --target LoginHelper >&2 || die "LoginHelper does not build; see above"
  helper_bundle=$(realpath "$(dirname "$helper_exe")/../..")
  helper_origin="LoginHelper built by $build"
fi
[[ -x $helper_bundle/Contents/MacOS/LoginHelper && -f $helper_bundle/Contents/Info.plist ]] ||
  die "$helper_bundle is not a LoginHelper bundle"

cmake --build "$build" --target sample_parent >&2 || die "sample_parent does not build; see above"

microbench_built=yes
others=
cmake --build "$build" --target loginhelper_microbench >&2 || {
  microbench_built=no
  say "loginhelper_microbench does not build; its figures are left out"
}

pgrep_bin=$(command -v pgrep) || die "pgrep is missing (Debian: procps)"
command -v valgrind >/dev/null || die "valgrind is missing (Debian: valgrind)"
command -v callgrind_annotate >/dev/null || die "callgrind_annotate is missing (Debian: valgrind)"

# ---- Limits -----------------------------------------------------------------
count_processes() {
  local entries=(/proc/[1-9]*)
  echo "${#entries[@]}"
}

largest=0
for n in "${counts[@]}"; do
  if (( n > largest )); then largest=$n; fi
done
running=$(count_processes)
# The idle processes, the parent and the fixture, the commands being timed and
# some room for everything else that starts meanwhile.
need=$(( running + largest + 2 + 200 ))
pid_max=$(</proc/sys/kernel/pid_max)
threads_max=$(</proc/sys/kernel/threads-max)
nproc_limit=$(ulimit -u)
(( need <= pid_max )) || die "$largest idle processes need $need process ids; kernel.pid_max is $pid_max"
(( need <= threads_max )) || die "$largest idle processes need $need tasks; kernel.threads-max is $threads_max"
if [[ $nproc_limit != unlimited ]] && (( need > nproc_limit )); then
  if (( EUID == 0 )); then
    say "ulimit -u is $nproc_limit, below $need, but the kernel does not enforce it for root"
  else
    hard=$(ulimit -H -u)
    [[ $hard == unlimited ]] || (( need <= hard )) ||
      die "$largest idle processes need ulimit -u >= $need; the hard limit is $hard"
    ulimit -S -u "$need"
  fi
fi
for pids_max in "/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)/pids.max" \
  "/sys/fs/cgroup/pids$(sed -n 's/^[0-9]*:pids://p' /proc/self/cgroup)/pids.max"; do
  [[ -r $pids_max ]] || continue
  limit=$(<"$pids_max")
  [[ $limit == max ]] || (( need <= limit )) || die "$largest idle processes need $need tasks; $pids_max is $limit"
done
# An idle process costs the kernel roughly 100 KiB and shares its pages.
available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
(( largest * 200 < available_kib )) || die "$largest idle processes may not fit in ${available_kib} KiB of free memory"
say "limits: pid_max $pid_max, threads-max $threads_max, ulimit -u $nproc_limit, $running processes running"

# ---- The fixture bundle --------------------------------------------------------
fixture_root=$work/fixture
bundle=$fixture_root/$parent_name.app
parent_exe=$bundle/Contents/MacOS/$parent_name
helper=$bundle/Contents/Library/LoginItems/LoginHelper.app/Contents/MacOS/LoginHelper
kill_strays
rm -rf "$work"
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Library/LoginItems"
cp "$sample_parent" "$parent_exe"
cp "$here/Varnello-Info.plist" "$bundle/Contents/Info.plist"
cp -R "$helper_bundle" "$bundle/Contents/Library/LoginItems/LoginHelper.app"

# ---- Measuring ------------------------------------------------------------------
start_fixture() {
  local line word
  coproc FIXTURE { exec "$fixture" "$1" "$parent_exe"; }
  fixture_pid=$FIXTURE_PID
  read -r -t 300 -u "${FIXTURE[0]}" line || die "the fixture did not start; see above"
  read -r word idle_pgid parent_pid <<<"$line"
  [[ $word == ready && $idle_pgid =~ ^[0-9]+$ && $parent_pid =~ ^[1-9][0-9]*$ ]] ||
    die "the fixture said '$line'"
}

# Exactly one parent, the fixture's, must run: otherwise the helper was not
# on the path being measured.
check_single_parent() {
  local ours
  ours=$("$floor" "$parent_exe") || die "the parent is not running ($1)"
  [[ $ours == "$parent_pid" ]] ||
    die "the helper started another $parent_name ($(echo $ours)) $1: it did not see the running parent"
}

instructions() { awk '/^(summary|totals):/ {print $2; exit}' "$1"; }

# benchmark's CSV: name,iterations,real_time,...
micro_time() { awk -F, -v name="\"$2\"" '$1 == name {print $3; exit}' "$1"; }

for n in "${counts[@]}"; do
  say "N = $n: starting $n idle processes and the parent"
  start_fixture "$n"
  processes_start=$(count_processes)

  pgrep_found=$("$pgrep_bin" -x "$parent_name") || die "pgrep -x $parent_name finds no process"
  grep -qx "$parent_pid" <<<"$pgrep_found" || die "pgrep -x $parent_name finds $(echo $pgrep_found), not $parent_pid"
  if [[ $pgrep_found != "$parent_pid" ]]; then
    say "other processes named $parent_name run: $(grep -vx "$parent_pid" <<<"$pgrep_found" | tr '\n' ' ')"
    others="${others:+$others; }$(( $(wc -l <<<"$pgrep_found") - 1 )) at $n idle processes"
  fi
  "$helper" </dev/null >/dev/null || die "the helper failed with the parent running"
  sleep 0.3
  check_single_parent "on its first run"

  say "N = $n: $rounds rounds of helper, floor, pgrep ($processes_start processes)"
  "$driver" -r "$rounds" -w "$warmup" -s "$work/samples.csv" -t "$n" \
    helper "$helper" -- \
    floor "$floor" "$parent_exe" -- \
    pgrep "$pgrep_bin" -x "$parent_name" >"$work/summary.$n.csv"
  processes_end=$(count_processes)
  check_single_parent "while being timed"

  say "N = $n: instruction counts (callgrind)"
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.helper.$n.out" "$helper" \
    </dev/null >/dev/null 2>"$work/callgrind.helper.$n.log" || die "the helper failed under valgrind; see $work/callgrind.helper.$n.log"
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.floor.$n.out" "$floor" "$parent_exe" \
    </dev/null >/dev/null 2>"$work/callgrind.floor.$n.log" || die "the floor failed under valgrind; see $work/callgrind.floor.$n.log"
  sleep 0.3
  check_single_parent "under valgrind"
  echo "$n,$processes_start,$processes_end,$(instructions "$work/callgrind.helper.$n.out"),$(instructions "$work/callgrind.floor.$n.out")" \
    >"$work/instructions.$n.csv"

  if [[ $microbench_built == yes ]]; then
    say "N = $n: microbenchmarks"
    "$microbench" --benchmark_min_time=0.3 --benchmark_format=csv >"$work/micro.$n.csv" 2>"$work/micro.$n.log" ||
      die "loginhelper_microbench failed; see $work/micro.$n.log"
    check_single_parent "during the microbenchmarks"
  fi

  stop_fixture || die "the fixture reported a failure; see above"
done

# ---- Results ---------------------------------------------------------------------
field() { awk -F, -v c="$2" -v k="$3" '
  NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
  $1 == c { print $col[k]; exit }' "$1"; }

csv=$work/latest.csv
{
  echo "n,processes,processes_start,processes_end,rounds,helper_median_us,helper_q1_us,helper_q3_us,floor_median_us,floor_q1_us,floor_q3_us,pgrep_median_us,pgrep_q1_us,pgrep_q3_us,helper_over_floor,helper_over_pgrep,helper_peak_rss_kib,floor_peak_rss_kib,pgrep_peak_rss_kib,helper_instructions,floor_instructions,helper_over_floor_instructions,scan_us,floor_scan_us,parent_walk_ns,helper_min_us,floor_min_us,pgrep_min_us,helper_median_cpu_us,floor_median_cpu_us,pgrep_median_cpu_us"
  for n in "${counts[@]}"; do
    s=$work/summary.$n.csv
    IFS=, read -r _ processes_start processes_end helper_ir floor_ir <"$work/instructions.$n.csv"
    scan= floor_scan= walk=
    if [[ $microbench_built == yes ]]; then
      scan=$(micro_time "$work/micro.$n.csv" BM_RunningApplications)
      floor_scan=$(micro_time "$work/micro.$n.csv" BM_FloorScan)
      walk=$(micro_time "$work/micro.$n.csv" BM_ParentWalk)
    fi
    h=$(field "$s" helper median_us) f=$(field "$s" floor median_us) p=$(field "$s" pgrep median_us)
    printf '%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%.3f,%.3f,%s,%s,%s,%s,%s,%.3f,%s,%s,%s,%s,%s,%s,%s,%s,%s\n' \
      "$n" $(( (processes_start + processes_end) / 2 )) "$processes_start" "$processes_end" "$rounds" \
      "$h" "$(field "$s" helper q1_us)" "$(field "$s" helper q3_us)" \
      "$f" "$(field "$s" floor q1_us)" "$(field "$s" floor q3_us)" \
      "$p" "$(field "$s" pgrep q1_us)" "$(field "$s" pgrep q3_us)" \
      "$(awk -v a="$h" -v b="$f" 'BEGIN {print a / b}')" "$(awk -v a="$h" -v b="$p" 'BEGIN {print a / b}')" \
      "$(field "$s" helper peak_rss_kib)" "$(field "$s" floor peak_rss_kib)" "$(field "$s" pgrep peak_rss_kib)" \
      "$helper_ir" "$floor_ir" "$(awk -v a="$helper_ir" -v b="$floor_ir" 'BEGIN {print a / b}')" \
      "$scan" "$floor_scan" "$walk" \
      "$(field "$s" helper min_us)" "$(field "$s" floor min_us)" "$(field "$s" pgrep min_us)" \
      "$(field "$s" helper median_cpu_us)" "$(field "$s" floor median_cpu_us)" "$(field "$s" pgrep median_cpu_us)"
  done
} >"$csv"

# Where the helper's instructions go, at the largest count. The object a
# cost line belongs to is the last "ob=" before it ("ob=" and "cob=" share
# one table of compressed names); the line after "calls=" is a callee's
# inclusive cost, not ours.
by_object() {
  awk '
    /^c?ob=/ {
      id = substr($0, index($0, "=") + 1)
      if (match(id, /^\([0-9]+\)/)) {
        name = substr(id, RLENGTH + 2); id = substr(id, 1, RLENGTH)
        if (name != "") names[id] = name
      } else names[id] = id
      if ($0 ~ /^ob=/) current = id
      next
    }
    /^calls=/ { callee = 1; next }
    /^([-+]?[0-9]+|\*) [0-9]+$/ { if (callee) callee = 0; else { cost[current] += $2; total += $2 }; next }
    END {
      for (id in cost) {
        name = names[id]; sub(/.*\//, "", name)
        printf "%12d  %5.1f%%  %s\n", cost[id], 100 * cost[id] / total, name
      }
    }' "$1" | sort -rn
}
# callgrind_annotate's function list, objects by file name only.
top_functions() {
  callgrind_annotate "$@" | awk '/^Ir +file:function/ {list = 1; next} list && /^-+$/ {next} list && NF' |
    sed -E 's# \[(/[^]]*/)?([^]/]*)\]$# [\2]#' | awk 'NR <= 30'
}
callgrind_report=$work/latest-callgrind.txt
helper_profile=$work/callgrind.helper.$largest.out
{
  echo "Helper with its parent running, $largest idle processes: $(instructions "$helper_profile") instructions"
  echo "(floor: $(instructions "$work/callgrind.floor.$largest.out")), valgrind --tool=callgrind."
  echo
  echo "== By object (self cost)"
  by_object "$helper_profile"
  echo
  echo "== Top functions, self cost"
  top_functions --inclusive=no "$helper_profile"
  echo
  echo "== Top functions, inclusive cost"
  top_functions --inclusive=yes "$helper_profile"
  echo
  echo "== Dynamic loader, one run of the helper (LD_DEBUG=statistics)"
  start_fixture 0
  LD_DEBUG=statistics "$helper" 2>&1 </dev/null | sed -E 's/^ *[0-9]+:[[:space:]]*//' | awk 'NF'
  stop_fixture || die "the fixture reported a failure; see above"
  echo
  echo "== Floor, same scene: by object (self cost)"
  by_object "$work/callgrind.floor.$largest.out"
} >"$callgrind_report"

cpu_model=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
machine="$(nproc) CPUs, ${cpu_model:-unknown CPU}, $(uname -sr), $(date -u '+%Y-%m-%d %H:%M UTC')"
md=$work/latest.md
awk -F, -v machine="$machine" -v compiler="$cxx_compiler" -v rounds="$rounds" -v warmup="$warmup" \
  -v helper="$helper_origin" -v others="$others" -v pgrep_version="$("$pgrep_bin" -V | head -n 1)" '
function ms(us) { return sprintf("%.2f", us / 1000) }
function group(x,   s, out) {
  s = sprintf("%.0f", x); out = ""
  while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
  return s out
}
function verdict(x, limit, format) { return sprintf(format, x) (x + 0 <= limit ? " met" : " **missed**") }
function or_dash(x, format) { return x == "" ? "–" : sprintf(format, x) }
# Least-squares line through (p[], y[]): sets slope and intercept.
function fit(y,   r, mx, my, sxx, sxy) {
  for (r = 1; r <= rows; ++r) { mx += p[r] / rows; my += y[r] / rows }
  for (r = 1; r <= rows; ++r) { sxx += (p[r] - mx) ^ 2; sxy += (p[r] - mx) * (y[r] - my) }
  slope = sxx > 0 ? sxy / sxx : 0; intercept = my - slope * mx
}
function line_of(name, y,   r, out) {
  fit(y)
  out = sprintf("| %s | %.2f | %.3f |", name, intercept / 1000, slope)
  for (r = 2; r <= rows; ++r) out = out sprintf(" %.3f |", (y[r] - y[r-1]) / (p[r] - p[r-1]))
  return out
}
NR == 1 { for (i = 1; i <= NF; ++i) c[$i] = i; next }
{
  rows++
  p[rows] = $c["processes"]
  h[rows] = $c["helper_median_us"]; f[rows] = $c["floor_median_us"]; g[rows] = $c["pgrep_median_us"]
  label[rows] = group($c["n"])
  line[rows] = sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |", group($c["n"]), group($c["processes"]),
    ms($c["helper_median_us"]), ms($c["floor_median_us"]), ms($c["pgrep_median_us"]),
    $c["helper_over_floor"], $c["helper_over_pgrep"], $c["helper_peak_rss_kib"], $c["floor_peak_rss_kib"],
    group($c["helper_instructions"]), group($c["floor_instructions"]), $c["helper_over_floor_instructions"])
  start[rows] = $c["processes_start"]; end[rows] = $c["processes_end"]
  steady = steady (rows > 1 ? "; " : "") sprintf("%s idle: %.2f and %.2f", label[rows],
    $c["helper_median_cpu_us"] / $c["floor_median_cpu_us"], $c["helper_min_us"] / $c["floor_min_us"])
  if ($c["n"] == 1000 || $c["n"] == 5000) {
    targets++; tn[targets] = group($c["n"])
    t1[targets] = verdict($c["helper_over_floor"], 1.2, "%.2f")
    t2[targets] = verdict($c["helper_over_pgrep"], 0.15, "%.3f")
    t3[targets] = verdict($c["helper_over_floor_instructions"], 2, "%.2f")
    t4[targets] = verdict($c["helper_peak_rss_kib"], 2048, "%d KiB")
  }
  micro[rows] = sprintf("| %s | %s | %s | %s |", group($c["n"]), or_dash($c["scan_us"], "%.0f"),
    or_dash($c["floor_scan_us"], "%.0f"), or_dash($c["parent_walk_ns"], "%.0f"))
}
END {
  print "### Benchmark: the helper with its parent running"
  print ""
  print "| idle processes | in /proc | helper (ms) | floor (ms) | `pgrep -x` (ms) | helper/floor | helper/pgrep | helper peak RSS (KiB) | floor peak RSS (KiB) | helper instructions | floor instructions | instr. helper/floor |"
  print "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for (r = 1; r <= rows; ++r) print line[r]
  print ""
  print "Median wall time of whole-process runs (fork to reaped exit), " rounds " interleaved rounds (helper, floor, pgrep) after " warmup " warm-up rounds."
  print "Floor: a bare C program that lists /proc and reads every `exe` link once. Instructions: user space, valgrind callgrind."
  print "Peak RSS: `wait4` ru_maxrss, largest of all runs. Helper/floor by median CPU time (user+system) and by fastest run,"
  print "which other load on the machine disturbs less: " steady "."
  for (r = 1; r <= rows; ++r)
    if (end[r] - start[r] > 0.05 * start[r] || start[r] - end[r] > 0.05 * start[r])
      print "Other programs changed the process count while " label[r] " idle processes ran: " start[r] " at the start, " end[r] " at the end."
  if (targets) {
    print ""
    head = "| target |"; rule = "|---|"
    for (t = 1; t <= targets; ++t) { head = head " " tn[t] " idle |"; rule = rule "---:|" }
    print head; print rule
    row = "| wall time helper/floor <= 1.2 |"; for (t = 1; t <= targets; ++t) row = row " " t1[t] " |"; print row
    row = "| wall time helper/pgrep <= 0.15 |"; for (t = 1; t <= targets; ++t) row = row " " t2[t] " |"; print row
    row = "| instructions helper/floor <= 2 |"; for (t = 1; t <= targets; ++t) row = row " " t3[t] " |"; print row
    row = "| helper peak RSS <= 2048 KiB |"; for (t = 1; t <= targets; ++t) row = row " " t4[t] " |"; print row
    print ""
    print "Cost linear in the number of processes: compare the slopes below."
  }
  if (rows > 1) {
    print ""
    head = "| command | fixed cost (ms) | µs per process (fit) |"; rule = "|---|---:|---:|"
    for (r = 2; r <= rows; ++r) { head = head " µs per process, " label[r-1] "→" label[r] " |"; rule = rule "---:|" }
    print head; print rule
    print line_of("helper", h); print line_of("floor", f); print line_of("pgrep", g)
  }
  print ""
  print "| idle processes | scan: `RunningApplications` (µs) | floor scan in process (µs) | parent walk, 7 × `Parent` (ns) |"
  print "|---:|---:|---:|---:|"
  for (r = 1; r <= rows; ++r) print micro[r]
  print ""
  print "Machine: " machine "; " compiler ", Release; " pgrep_version "."
  print "Helper: " helper "; parent: a copy of sample_parent."
  if (others != "") print "Other processes named Varnello, not ours, were running (" others "): pgrep lists them too."
}' "$csv" >"$md"

plot_log=$work/plot.log
gnuplot -e "data='$csv'; out='$work/latest.png'; subtitle='$machine'" "$here/plot.gp" 2>"$plot_log" ||
  die "gnuplot failed (Debian: gnuplot-nox); see $plot_log"

mkdir -p "$results"
cp "$csv" "$md" "$callgrind_report" "$work/latest.png" "$results/"
cp "$work/samples.csv" "$results/latest-samples.csv"
say "results in $results"
cat "$md"
