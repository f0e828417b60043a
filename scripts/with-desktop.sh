#!/usr/bin/env bash
# with-desktop.sh COMMAND...: runs COMMAND on a private virtual desktop: Xvfb,
# a D-Bus session, an accessibility bus, a tray host (trayer) and a PulseAudio server with a null
# sink and a null source. Everything it started is stopped afterwards.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run=$(mktemp -d "${TMPDIR:-/tmp}/voxlet-desktop.XXXXXX"); chmod 700 "$run"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$run/display" >"$run/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 400); do [ -s "$run/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$run/display")"
# The number comes as the server starts; the tray host and the command need it
# to answer first (a tray host that cannot open the display leaves no tray).
# -noreset: otherwise the server resets each time its last client leaves, and
# a client that comes in that moment (the tray host, a second look) finds no
# server. The loop's answer is the one kept.
answers() { xdpyinfo >/dev/null 2>&1; }
answered=""
for _ in $(seq 400); do answers && { answered=1; break; }; sleep 0.05; done
[ -n "$answered" ] || { echo "with-desktop: the virtual display $DISPLAY does not answer (see $run/xvfb.log)" >&2; exit 1; }
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
# The accessibility bus, so windows started with
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 can be read through AT-SPI.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$run/at-spi.log" 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --height 32 >"$run/trayer.log" 2>&1 &
pids+=($!)
# The command's tray icon needs the tray's selection owned.
for _ in $(seq 200); do xdotool search --classname trayer >/dev/null 2>&1 && break; sleep 0.05; done
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$run}"
if [ -z "${VOXLET_NO_AUDIO:-}" ]; then
  eval "$(bash "$here/pulse-server.sh" start "$run/pulse")"
  pids+=("$VOXLET_PULSE_PID")
fi
"$@"
