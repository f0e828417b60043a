#!/usr/bin/env bash
# window_test.sh ROOT WORK (on a desktop: scripts/with-desktop.sh)
# Starts the program installed under ROOT (a prefix: ROOT/bin/voxlet) with
# this run's throw-away home: its windows carry the X11 class that the
# entry's StartupWMClass names, and the login item its first start writes
# runs it and names it in TryExec, so a desktop skips the item once the
# program is gone.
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
((failures == 0))
