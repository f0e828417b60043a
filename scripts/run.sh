#!/usr/bin/env bash
# Installs what is missing, builds the program, the tools and the benchmarks
# (the release preset's default target) and runs the program. Without a
# display it runs inside a virtual one (Xvfb) with a tray host.
#
# With nothing changed it starts the program at once: the dependency check and
# the configure step ran before and are remembered in build/release/.run-ready
# (the dependency folder they gave), and they run again only when that mark is
# missing or older than the bootstrap's scripts, or the folder is gone (a fresh
# machine, a new pinned version). A changed CMake file needs no configure step
# here: the build itself configures again.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ready=build/release/.run-ready
remembered=""
if [ -f "$ready" ] && [ -f build/release/build.ninja ] &&
   [ "$ready" -nt scripts/bootstrap.sh ] && [ "$ready" -nt scripts/versions.sh ]; then
  remembered=$(cat "$ready")
  # Another dependency folder asked for, or the remembered one gone: check again.
  if [ ! -d "$remembered" ] || { [ -n "${VOXLET_DEPS:-}" ] && [ "$VOXLET_DEPS" != "$remembered" ]; }; then
    remembered=""
  fi
fi
if [ -n "$remembered" ]; then
  export VOXLET_DEPS="$remembered"
else
  export VOXLET_DEPS; VOXLET_DEPS=$(bash scripts/bootstrap.sh | tail -n 1)
  cmake --preset release >/dev/null
  printf '%s\n' "$VOXLET_DEPS" > "$ready"
fi
cmake --build --preset release
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/bin/voxlet "$@"
fi
echo "run: no display; running Voxlet on a virtual display (stop it with Ctrl+C)" >&2
exec bash scripts/with-desktop.sh build/release/bin/voxlet "$@"
