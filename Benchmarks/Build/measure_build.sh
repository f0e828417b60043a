#!/usr/bin/env bash
# What the tests' build costs, measured on any commit of the project.
#
#   measure_build.sh cpu    [--rounds N] [--jobs J] [--preset P] [--commit REV] [--work DIR]
#       Builds the preset's tree (default asan, every target of the project,
#       dependency cache warm) from scratch N times (default 3) with the compiler
#       cache off (CCACHE_DISABLE=1) and prints, per round and as the median, the
#       build's user+sys CPU time (/usr/bin/time over `cmake --build`), its wall
#       time, the tree's size on disk, the CPU time of the compiles and of the
#       links, and the slowest units by CPU time and by peak memory. CPU time is
#       the figure to compare: it barely depends on -j or on what else the
#       machine runs (the load averages are printed beside it).
#
#   measure_build.sh readme-cold [--cores C] [--commit REV] [--work DIR]
#       The README's test command from a fresh clone on C cores (default 0,1):
#       `taskset -c C env CI=true bash .ci/run` with CCACHE_DISABLE=1, timed as a
#       whole and per step (the command prints a time at every step).
#
#   measure_build.sh readme-warm [--cores C] [--fill-cores F] [--commit REV] [--work DIR]
#       The same command in a second clone after a first one filled an empty
#       compiler cache of its own (CCACHE_DIR under DIR; the first clone runs the
#       command on the cores F, default 0-3, and its build trees are then
#       deleted). Prints the second run's times and ccache's statistics, hits
#       counted from zero.
#
#   measure_build.sh cache [--jobs J] [--preset P] [--commit REV] [--work DIR]
#       Only the build, in two clones at two paths: the first fills an empty
#       compiler cache of its own, the second builds with it. Prints the second
#       build's CPU and wall time and ccache's statistics, hits counted from zero.
#
# Every mode clones REV (default: HEAD of the repository holding this script)
# into DIR (default /tmp/voxlet-measure), so the script can measure a commit
# that does not have it: copy it out first, or run it from another checkout
# with --commit. Build trees are deleted after each round unless --keep is
# given. The compiles and links run through a small launcher that records each
# one's CPU time and peak memory (the ccache launcher of the project's CMake
# is replaced with it by -DCCACHE_PROGRAM=...), so the figures need no
# compiler-specific report.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=${1:-}
[ -n "$mode" ] || { sed -n '2,40p' "${BASH_SOURCE[0]}"; exit 2; }
shift
rounds=3 jobs=4 preset=asan commit=HEAD work=/tmp/voxlet-measure cores=0,1 fill_cores=0-3 keep=0
repo=$(git -C "$here" rev-parse --show-toplevel)
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    --commit) commit=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --fill-cores) fill_cores=$2; shift 2 ;;
    --repo) repo=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "measure_build.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
sha=$(git -C "$repo" rev-parse --short "$commit")
mkdir -p "$work"
work=$(cd "$work" && pwd)

say() { printf '%s\n' "$*"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# A run measures what a new machine does: no basedir from the caller's shell.
clean_env=(env -u CCACHE_BASEDIR -u CCACHE_NOHASHDIR -u CCACHE_DIR -u CCACHE_DISABLE)

# clone DIR: a fresh clone of the commit at DIR.
clone() {
  rm -rf "$1"
  git clone -q "$repo" "$1"
  git -C "$1" checkout -q --detach "$sha"
}

# The launcher: runs one compile or link under /usr/bin/time and appends
# "wall user sys peak-KB output" to $VOXLET_MEASURE_LOG.
launcher="$work/measure-launcher.sh"
cat >"$launcher" <<'EOF'
#!/usr/bin/env bash
out=- prev=
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
if [ -z "${VOXLET_MEASURE_LOG:-}" ]; then exec "$@"; fi
exec /usr/bin/time -a -o "$VOXLET_MEASURE_LOG" -f "%e %U %S %M ${out//%/%%}" "$@"
EOF
chmod +x "$launcher"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# report_units LOG: compile and link totals, the slowest units.
report_units() {
  # Lines of a stopped command ("Command terminated by signal") are left out.
  local units; units=$(mktemp)
  grep -E '^[0-9.]+ [0-9.]+ [0-9.]+ [0-9]+ ' "$1" >"$units" || true
  set -- "$units"
  awk '$5 ~ /\.o$/ { c += $2 + $3; n++ } $5 !~ /\.o$/ && $5 != "-" { l += $2 + $3; m++ }
       END { printf "  compiles: %d units, %.0f CPU-s; links: %d, %.0f CPU-s\n", n, c, m, l }' "$1"
  say "  slowest units (CPU-s, peak MB, wall s):"
  awk '$5 ~ /\.o$/ { printf "%.1f %.0f %.1f %s\n", $2 + $3, $4 / 1024, $1, $5 }' "$1" | sort -rn | head -n 5 |
    awk '{ printf "    %7.1f %6d %7.1f  %s\n", $1, $2, $3, $4 }'
  say "  largest peak memory (MB, CPU-s):"
  awk '$5 ~ /\.o$/ { printf "%.0f %.1f %s\n", $4 / 1024, $2 + $3, $5 }' "$1" | sort -rn | head -n 3 |
    awk '{ printf "    %6d %7.1f  %s\n", $1, $2, $3 }'
  say "  slowest links (CPU-s, peak MB, wall s):"
  awk '$5 !~ /\.o$/ && $5 != "-" { printf "%.1f %.0f %.1f %s\n", $2 + $3, $4 / 1024, $1, $5 }' "$1" | sort -rn | head -n 3 |
    awk '{ printf "    %7.1f %6d %7.1f  %s\n", $1, $2, $3, $4 }'
  rm -f "$units"
}

mode_cpu() {
  local src="$work/cpu-src" tree="$work/cpu-build" results="$work/cpu-$sha.txt"
  clone "$src"
  : >"$results"
  say "commit $sha, preset $preset, -j$jobs, $rounds rounds, CCACHE_DISABLE=1"
  local deps; deps=$(cd "$src" && bash scripts/bootstrap.sh | tail -n 1)
  for round in $(seq 1 "$rounds"); do
    rm -rf "$tree"
    local log="$work/units-$sha-$round.log"
    : >"$log"
    : >"$work/build-$round.log"
    (cd "$src" && "${clean_env[@]}" CCACHE_DISABLE=1 VOXLET_DEPS="$deps" \
      cmake --preset "$preset" -B "$tree" -DCCACHE_PROGRAM="$launcher" -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" \
      -DCMAKE_C_LINKER_LAUNCHER="$launcher" >/dev/null)
    local before; before=$(load)
    # A build stopped from outside (a signal to ninja) is resumed, and the
    # parts' times are added; what the stopped compiles had done is counted
    # twice, so such a round is marked.
    local wall=0 user=0 sys=0 attempt note=""
    for attempt in 1 2 3; do
      local rc=0
      "${clean_env[@]}" CCACHE_DISABLE=1 VOXLET_DEPS="$deps" VOXLET_MEASURE_LOG="$log" \
        /usr/bin/time -o "$work/time-$round" -f '%e %U %S' cmake --build "$tree" -j"$jobs" >>"$work/build-$round.log" 2>&1 || rc=$?
      read -r w u s < <(grep -E '^[0-9.]+ [0-9.]+ [0-9.]+$' "$work/time-$round")
      wall=$(awk -v a="$wall" -v b="$w" 'BEGIN { print a + b }')
      user=$(awk -v a="$user" -v b="$u" 'BEGIN { print a + b }')
      sys=$(awk -v a="$sys" -v b="$s" 'BEGIN { print a + b }')
      [ "$rc" = 0 ] && break
      if ! tail -n 1 "$work/build-$round.log" | grep -q 'interrupted by user' || [ "$attempt" = 3 ]; then
        tail -n 30 "$work/build-$round.log"
        exit 1
      fi
      note=" (resumed after a stop from outside)"
    done
    local disk; disk=$(du -sm "$tree" | cut -f1)
    local cpu; cpu=$(cpu_seconds "$user" "$sys")
    say "round $round: CPU $cpu s (user $user, sys $sys), wall $wall s, tree $disk MB, load before [$before] after [$(load)]$note"
    report_units "$log"
    echo "$cpu $wall $disk" >>"$results"
    [ "$keep" = 1 ] && [ "$round" = "$rounds" ] || rm -rf "$tree"
  done
  say "median of $rounds rounds: CPU $(cut -d' ' -f1 "$results" | median) s, wall $(cut -d' ' -f2 "$results" | median) s, tree $(cut -d' ' -f3 "$results" | median) MB"
  [ "$keep" = 1 ] || rm -rf "$src"
}

# cpu_seconds USER SYS: their sum, whole seconds.
cpu_seconds() { awk -v u="$1" -v s="$2" 'BEGIN { printf "%.0f", u + s }'; }

# readme DIR CORES LABEL: runs the README's test command in DIR, prints its steps' times.
readme() {
  local dir=$1 on=$2 label=$3
  local out="$work/readme-$label-$sha.log"
  say "$label: commit $sha in $dir on cores $on (load [$(load)])"
  local rc=0
  (cd "$dir" && /usr/bin/time -o "$work/time-$label" -f '%e %U %S' taskset -c "$on" env CI=true bash .ci/run) >"$out" 2>&1 || rc=$?
  read -r wall user sys <"$work/time-$label"
  awk '/^== .* \([0-9:]+\)$/ {
         t = $NF; gsub(/[()]/, "", t); split(t, h, ":"); s = h[1] * 3600 + h[2] * 60 + h[3]
         if (NR > 1 && prev != "") { d = s - ps; if (d < 0) d += 86400; printf "  %-40s %4dm%02ds\n", prev, d / 60, d % 60 }
         prev = $0; sub(/^== /, "", prev); sub(/ \([0-9:]+\)$/, "", prev); ps = s }' "$out"
  say "  whole command: $(awk -v w="$wall" 'BEGIN { printf "%dm%02ds", w / 60, w % 60 }') wall, CPU $(cpu_seconds "$user" "$sys") s, exit $rc (log $out)"
  say "  trees: $(du -sh "$dir"/build/* 2>/dev/null | tr '\t\n' ' ')"
  return "$rc"
}

# readme_script DIR CORES LABEL: `readme` as a script for a shell of its own,
# which runs under the environment its caller gives it.
readme_script() {
  printf '%s\n' "$(declare -f readme cpu_seconds load say); work='$work' sha='$sha' readme '$1' '$2' '$3'"
}

mode_readme_cold() {
  local dir="$work/cold-$sha"
  clone "$dir"
  local rc=0
  "${clean_env[@]}" CCACHE_DISABLE=1 bash -c "$(readme_script "$dir" "$cores" cold)" || rc=$?
  [ "$keep" = 1 ] || rm -rf "$dir"
  return "$rc"
}

# two_clones NAME STEP: the two clones at two paths ($work/NAME-a-$sha, then
# -b-) of the cache modes, sharing an empty compiler cache of their own
# (CCACHE_DIR under $work). `STEP DIR first|second` runs in each clone with
# the cache's environment in "${cenv[@]}" (it zeroes ccache's statistics
# before the second build and may set step_rc); then the statistics of the
# second, hits counted from zero. Answers step_rc.
two_clones() {
  local name=$1 step=$2 cache="$work/ccache-$sha" label dir
  rm -rf "$cache"
  mkdir -p "$cache"
  cenv=("${clean_env[@]}" CCACHE_DIR="$cache" CCACHE_MAXSIZE=40G)
  step_rc=0
  for label in first second; do
    dir="$work/$name-$([ "$label" = first ] && echo a || echo b)-$sha"
    clone "$dir"
    "$step" "$dir" "$label"
    [ "$keep" = 1 ] || rm -rf "$dir"
  done
  say "  ccache, second clone:"
  "${cenv[@]}" ccache -s | sed 's/^/    /'
  [ "$keep" = 1 ] || rm -rf "$cache"
  return "$step_rc"
}

# The README's command: the first clone on the fill cores (its trees go
# before the second clone is made), the second on the measured cores.
readme_warm_step() {
  local dir=$1 label=$2
  if [ "$label" = first ]; then
    "${cenv[@]}" bash -c "$(readme_script "$dir" "$fill_cores" fill)" ||
      { echo "the first clone's run failed" >&2; exit 1; }
    rm -rf "$dir"
    say "  cache after the first clone: $("${cenv[@]}" ccache -s | grep -i 'cache size' | head -n 1 | tr -s ' ')"
  else
    "${cenv[@]}" ccache -z >/dev/null
    "${cenv[@]}" bash -c "$(readme_script "$dir" "$cores" warm)" || step_rc=$?
  fi
}

mode_readme_warm() { two_clones warm readme_warm_step; }

# Only the build: configured, then built and timed.
cache_step() {
  local dir=$1 label=$2 deps
  deps=$(cd "$dir" && bash scripts/bootstrap.sh | tail -n 1)
  (cd "$dir" && "${cenv[@]}" VOXLET_DEPS="$deps" cmake --preset "$preset" >/dev/null)
  [ "$label" = second ] && "${cenv[@]}" ccache -z >/dev/null
  (cd "$dir" && "${cenv[@]}" VOXLET_DEPS="$deps" /usr/bin/time -o "$work/time-$label" -f '%e %U %S' \
    cmake --build "build/$preset" -j"$jobs" >"$work/build-$label.log" 2>&1) || { tail -n 30 "$work/build-$label.log"; exit 1; }
  read -r wall user sys < <(grep -E '^[0-9.]+ [0-9.]+ [0-9.]+$' "$work/time-$label")
  say "$label clone ($dir): CPU $(cpu_seconds "$user" "$sys") s, wall $wall s, tree $(du -sm "$dir/build/$preset" | cut -f1) MB, load [$(load)]"
}

mode_cache() { two_clones cache cache_step; }

case $mode in
  cpu) mode_cpu ;;
  cache) mode_cache ;;
  readme-cold) mode_readme_cold ;;
  readme-warm) mode_readme_warm ;;
  *) echo "measure_build.sh: unknown mode $mode (cpu, cache, readme-cold, readme-warm)" >&2; exit 2 ;;
esac
