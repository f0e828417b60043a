#!/usr/bin/env bash
# Installs what is missing, builds the program, the tools and the benchmarks
# (the release preset's default target) and runs the program. Without a
# display it runs inside a virtual one (Xvfb) with a tray host.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export VOXLET_DEPS; VOXLET_DEPS=$(bash scripts/bootstrap.sh | tail -n 1)
cmake --preset release >/dev/null
cmake --build --preset release
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/bin/voxlet "$@"
fi
echo "run: no display; running Voxlet on a virtual display (stop it with Ctrl+C)" >&2
exec bash scripts/with-desktop.sh build/release/bin/voxlet "$@"
