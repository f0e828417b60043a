#!/usr/bin/env bash
# pulse-server.sh start DIR: starts a private PulseAudio server in DIR with a
# null sink ("nullsink", 48 kHz) and a null source ("nullsrc", 16 kHz mono), and
# prints the shell lines that point clients at it (PULSE_SERVER, PULSE_RUNTIME_PATH,
# VOXLET_PULSE_PID). pulse-server.sh stop DIR stops it.
set -euo pipefail
cmd=${1:?start or stop}; dir=${2:?folder}
case "$cmd" in
start)
  mkdir -p "$dir"; chmod 700 "$dir"
  export PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir/state" HOME="${HOME:-$dir}"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit --disable-shm=yes \
    --use-pid-file=no --log-target="file:$dir/pulse.log" \
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    -L "module-null-sink sink_name=nullsink rate=48000" \
    -L "module-null-source source_name=nullsrc rate=16000 channels=1" \
    -L "module-always-sink" >/dev/null 2>&1 &
  pid=$!
  echo "$pid" > "$dir/pid"
  for _ in $(seq 200); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
      printf 'export PULSE_SERVER=%q PULSE_RUNTIME_PATH=%q VOXLET_PULSE_PID=%d\n' "unix:$dir/native" "$dir" "$pid"
      exit 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "pulse-server: the server did not start; see $dir/pulse.log" >&2
  kill "$pid" 2>/dev/null || true
  exit 1 ;;
stop)
  # The server refuses "pactl exit" (--disallow-exit, so no client can end it):
  # it is stopped by its process id, with a bounded wait.
  pid=$(cat "$dir/pid" 2>/dev/null || true)
  # An ended server may linger as a zombie until its parent reaps it: that counts as stopped.
  running() { local state; state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null); [ -n "$state" ] && [ "$state" != Z ]; }
  if [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; then
    for _ in $(seq 100); do running "$pid" || break; sleep 0.05; done
    if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$dir/pid" ;;
*) echo "pulse-server: start or stop" >&2; exit 2 ;;
esac
