#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   1. the Debug build with AddressSanitizer and UndefinedBehaviorSanitizer: all tests
#      (benchmarks and fuzz-corpus replays are built too);
#   2. the ThreadSanitizer build: the runtime and foundation tests (only their
#      programs are built).
# Extra arguments go to both ctest runs (for example -L org); a selection that
# leaves the ThreadSanitizer pass nothing to run is not an error there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export VOXLET_DEPS; VOXLET_DEPS=$(bash scripts/bootstrap.sh | tail -n 1)
jobs=$(nproc)

step() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

# The sanitized builds take about 25 GB; a run that stops on a full disk
# shows here what it started with.
step "free space: $(df -h --output=avail . | tail -n 1 | tr -d ' ') in $(pwd)"

step "asan: configure and build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
step "asan: every test"
ctest --preset asan -j"$jobs" "$@"

# The ThreadSanitizer pass builds only the test programs it runs (the
# voxlet-tests target of these labels) and what they depend on.
tsan_labels='concurrency|foundation|build'
step "tsan: configure and build"
cmake --preset tsan -DVOXLET_TEST_LABELS="$tsan_labels" >/dev/null
cmake --build --preset tsan -j"$jobs" --target voxlet-tests
step "tsan: runtime and foundation tests"
tsan_extra=()
[ $# -gt 0 ] && tsan_extra=(--no-tests=ignore)
ctest --preset tsan -j"$jobs" -L "$tsan_labels" "${tsan_extra[@]}" "$@"
step "all tests passed"
