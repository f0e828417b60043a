#!/usr/bin/env bash
# whisper-cpu-levels.sh BUILD_DIR [OTHER_WHISPER] [RUNS]
# The whisper program of BUILD_DIR (ggml's CPU modules, one per x86-64 level,
# chosen at its start) on jfk.wav with the random-weight fixture model and
# the whisper engine's own arguments, one thread, RUNS times (5 by default);
# beside it, run for run, OTHER_WHISPER (a build for this CPU alone, say)
# when given. Prints the module it took and, per program, the median of the
# CPU seconds and of the wall seconds, then the ratio of the medians of CPU
# seconds (other / this: 1 or more means at least as fast). CPU seconds
# suffer least from a busy machine.
set -euo pipefail
build=$(cd "${1:?usage: whisper-cpu-levels.sh BUILD_DIR [OTHER_WHISPER] [RUNS]}" && pwd)
other=${2:-} runs=${3:-5}
ours="$build/libexec/voxlet/whisper"
model="$build/fixtures/whisper-random.bin"
wav=$(sed -n 's/^VOXLET_JFK_WAV:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -f "$wav" ]] || wav="${VOXLET_DEPS:-$HOME/.cache/voxlet-deps}/whisper-1.9.1/samples/jfk.wav"
for file in "$ours" "$model" "$wav"; do [[ -e "$file" ]] || { echo "missing: $file" >&2; exit 1; }; done
work=$(mktemp -d "${TMPDIR:-/tmp}/whisper-levels.XXXXXX")
trap 'rm -rf "$work"' EXIT

arguments=(--model "$model" --file "$wav" --no-timestamps --suppress-nst --threads 1 --language en)
"$ours" "${arguments[@]}" 2>&1 >/dev/null | grep -m1 'loaded CPU backend' || true
programs=(this "$ours")
[[ -n "$other" ]] && programs+=(other "$other")
for _ in $(seq "$runs"); do
  for ((i = 0; i < ${#programs[@]}; i += 2)); do
    /usr/bin/time -f "%U %e" -o "$work/time" "${programs[i + 1]}" "${arguments[@]}" >/dev/null 2>&1
    echo "${programs[i]} $(cat "$work/time")" >>"$work/times"
  done
done
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
for name in this other; do
  grep -q "^$name " "$work/times" || continue
  cpu=$(awk -v n="$name" '$1 == n {print $2}' "$work/times" | median)
  wall=$(awk -v n="$name" '$1 == n {print $3}' "$work/times" | median)
  echo "$name: median $cpu s of CPU, $wall s of wall time over $runs runs"
  eval "${name}_cpu=$cpu"
done
[[ -n "$other" ]] && awk -v a="$other_cpu" -v b="$this_cpu" 'BEGIN {printf "other / this (CPU seconds): %.2f\n", a / b}'
exit 0
