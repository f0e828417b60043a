#!/usr/bin/env bash
# window_test.sh ROOT WORK (on a desktop: scripts/with-desktop.sh)
# Starts the program installed under ROOT (a prefix: ROOT/bin/voxlet) with
# this run's throw-away home: its windows carry the X11 class that the
# entry's StartupWMClass names, and the login item its first start writes
# runs it and names it in TryExec, so a desktop skips the item once the
# program is gone. Started again on Qt's Wayland platform (on a headless
# weston), its window's app id is the entry's name.
set -uo pipefail
root=$1 work=$2
mkdir -p "$work"
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
program="$root/bin/voxlet"
class=$(sed -n 's/^StartupWMClass=//p' "$root/share/applications/com.voxlet.Voxlet.desktop")
login_item="${XDG_CONFIG_HOME:?the test runner sets it}/autostart/com.voxlet.Voxlet.desktop"

QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
pid=$!
stop() {
  kill "$pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
trap stop EXIT

windows=""
for _ in $(seq 600); do
  windows=$(xdotool search --pid "$pid" 2>/dev/null) && [[ -n "$windows" ]] && [[ -f "$login_item" ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$windows" ]] || { cat "$work/program.log" >&2; fail "the program showed no window"; }
classes=0
for window in $windows; do
  wm_class=$(xprop -id "$window" WM_CLASS 2>/dev/null) || continue
  [[ "$wm_class" == *"not found"* ]] && continue
  classes=$((classes + 1))
  [[ "$wm_class" == *", \"$class\"" ]] || fail "window $window has $wm_class, the entry names the class $class"
done
((classes > 0)) || fail "no window of the program carries a class"

if [[ -f "$login_item" ]]; then
  grep -qx "TryExec=$program" "$login_item" || fail "the login item's TryExec is not $program: $(grep TryExec "$login_item")"
  grep -qx "Exec=\"$program\"" "$login_item" || fail "the login item does not run $program"
  desktop-file-validate "$login_item" >"$work/validate.log" 2>&1 || { cat "$work/validate.log" >&2; fail "the login item does not validate"; }
else
  cat "$work/program.log" >&2
  fail "the first start wrote no login item"
fi
stop
trap - EXIT

# Wayland: the app id the program's window asks for, as the client's own
# protocol log shows it.
runtime=${XDG_RUNTIME_DIR:?the test runner sets it}
weston --backend=headless-backend.so --socket=wl-voxlet-test --idle-time=0 >"$work/weston.log" 2>&1 &
weston_pid=$!
trap 'stop; kill "$weston_pid" 2>/dev/null' EXIT
for _ in $(seq 100); do [[ -S "$runtime/wl-voxlet-test" ]] && break; sleep 0.1; done
env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wl-voxlet-test WAYLAND_DEBUG=client "$program" \
  >"$work/wayland.log" 2>&1 &
pid=$!
app_id=""
for _ in $(seq 600); do
  app_id=$(grep -m1 -o 'set_app_id("[^"]*")' "$work/wayland.log") && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
stop
kill "$weston_pid" 2>/dev/null
wait "$weston_pid" 2>/dev/null
[[ "$app_id" == 'set_app_id("com.voxlet.Voxlet")' ]] ||
  { grep -v '^\[' "$work/wayland.log" | tail -n 5 >&2; fail "the Wayland window's app id is '${app_id:-none}', not the entry's name"; }
((failures == 0))
