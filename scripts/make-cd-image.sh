#!/usr/bin/env bash
# Makes a CD image for "--virtual-cd" from audio files sox can read (WAV, FLAC, AIFF, …):
# one track per file, in the order given, as 44.1 kHz 16-bit stereo in one BIN with its
# CUE sheet. Each track is padded with silence to whole CD sectors, and to at least the
# four seconds a CD track lasts.
#
#   scripts/make-cd-image.sh my-disc.cue 01.flac 02.flac 03.wav
#   scripts/run.sh --virtual-cd my-disc.cue
set -euo pipefail

if [ $# -lt 2 ] || [[ $1 != *.cue ]]; then
  echo "Usage: $0 IMAGE.cue AUDIO-FILE..." >&2
  exit 64
fi
if ! command -v sox >/dev/null 2>&1; then
  echo "sox is not installed (scripts/install-deps.sh installs it)." >&2
  exit 69
fi
if [ $(( $# - 1 )) -gt 99 ]; then
  echo "A CD holds at most 99 tracks." >&2
  exit 64
fi

cue=$1
shift
bin=${cue%.cue}.bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

: >"$work/disc.bin"
printf 'FILE "%s" BINARY\n' "$(basename "$bin")" >"$work/disc.cue"
sector=0
number=0
for audio in "$@"; do
  number=$((number + 1))
  sox "$audio" -t raw -e signed-integer -b 16 -c 2 -r 44100 -L "$work/track.raw"
  bytes=$(stat -c %s "$work/track.raw")
  sectors=$(( (bytes + 2351) / 2352 ))
  if [ "$sectors" -lt 300 ]; then
    sectors=300
  fi
  truncate -s $((sectors * 2352)) "$work/track.raw"
  cat "$work/track.raw" >>"$work/disc.bin"
  printf '  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n' "$number" \
    $((sector / 4500)) $((sector / 75 % 60)) $((sector % 75)) >>"$work/disc.cue"
  sector=$((sector + sectors))
done
if [ "$sector" -gt 449849 ]; then
  echo "The tracks are longer than a CD can hold (99:59:74)." >&2
  exit 65
fi

mv "$work/disc.bin" "$bin"
mv "$work/disc.cue" "$cue"
echo "$cue: $number tracks, $((sector / 4500)):$(printf %02d $((sector / 75 % 60))) in $(basename "$bin")"
