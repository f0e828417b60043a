#!/usr/bin/env bash
# make-sounds.sh OUT_DIR: writes the system's own feedback sounds with sox,
# 48 kHz mono 16-bit WAV files:
#   state-change_confirm-up    the start chime: two rising notes
#   state-change_confirm-down  the stop chime: the same notes falling
#   alert_error-01             the error alert: two low notes
#   Pebble                     the success tick
set -euo pipefail
out=${1:?output folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

note() { # note FILE SECONDS FREQUENCY
  sox -n -r 48000 -c 1 -b 16 "$1" synth "$2" sine "$3" fade q 0.004 "$2" 0.03 vol 0.45
}
gap() { sox -n -r 48000 -c 1 -b 16 "$1" trim 0 "$2"; }

note "$work/low.wav" 0.07 660
note "$work/high.wav" 0.09 990
gap "$work/gap.wav" 0.015
sox "$work/low.wav" "$work/gap.wav" "$work/high.wav" "$out/state-change_confirm-up.wav"
sox "$work/high.wav" "$work/gap.wav" "$work/low.wav" "$out/state-change_confirm-down.wav"

note "$work/alert.wav" 0.12 330
gap "$work/alertgap.wav" 0.06
sox "$work/alert.wav" "$work/alertgap.wav" "$work/alert.wav" "$out/alert_error-01.wav"

sox -n -r 48000 -c 1 -b 16 "$out/Pebble.wav" synth 0.05 sine 1400 fade q 0.002 0.05 0.04 vol 0.4
