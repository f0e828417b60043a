#!/usr/bin/env bash
# make-sounds.sh RESOURCES_DIR: writes the program's own sounds with sox, as
# 48 kHz mono 16-bit WAV files, into the resources folder (Resources/ of the
# source tree; the files are checked in, so building needs no sox):
#   state-change_confirm-up.wav    the start chime: two rising notes
#   state-change_confirm-down.wav  the stop chime: the same notes falling
# and, in sounds/, the stand-ins of the freedesktop sound theme's events that
# the program plays, for a desktop without the theme:
#   dialog-error.wav    two low notes
#   dialog-warning.wav  one low note
#   complete.wav        a short high tick
#   message.wav         a soft single note
#   device-removed.wav  two notes falling
#   bell.wav            a high note that rings out
# No dither (-D): the same script makes the same files.
set -euo pipefail
out=${1:?resources folder}
mkdir -p "$out/sounds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

note() { # note FILE SECONDS FREQUENCY [VOLUME]
  sox -D -n -r 48000 -c 1 -b 16 "$1" synth "$2" sine "$3" fade q 0.004 "$2" 0.03 vol "${4:-0.45}"
}
gap() { sox -D -n -r 48000 -c 1 -b 16 "$1" trim 0 "$2"; }

note "$work/low.wav" 0.07 660
note "$work/high.wav" 0.09 990
gap "$work/gap.wav" 0.015
sox -D "$work/low.wav" "$work/gap.wav" "$work/high.wav" "$out/state-change_confirm-up.wav"
sox -D "$work/high.wav" "$work/gap.wav" "$work/low.wav" "$out/state-change_confirm-down.wav"

note "$work/alert.wav" 0.12 330
gap "$work/alertgap.wav" 0.06
sox -D "$work/alert.wav" "$work/alertgap.wav" "$work/alert.wav" "$out/sounds/dialog-error.wav"

note "$out/sounds/dialog-warning.wav" 0.18 247

sox -D -n -r 48000 -c 1 -b 16 "$out/sounds/complete.wav" synth 0.05 sine 1400 fade q 0.002 0.05 0.04 vol 0.4

note "$out/sounds/message.wav" 0.1 880 0.35

note "$work/fallhigh.wav" 0.08 784
note "$work/falllow.wav" 0.1 523
sox -D "$work/fallhigh.wav" "$work/gap.wav" "$work/falllow.wav" "$out/sounds/device-removed.wav"

sox -D -n -r 48000 -c 1 -b 16 "$out/sounds/bell.wav" synth 0.25 sine 1760 fade q 0.002 0.25 0.22 vol 0.4
