#!/usr/bin/env bash
# Peak memory of long inputs, each tool's maximum resident set size:
#   - a recording of HOURS hours (16 kHz mono, 16-bit) transcribed by
#     voxlet-transcribe with Parakeet on the tiny fixture models, and with
#     the whisper program on the empty fixture model when --whisper is given;
#   - a text of PARAGRAPHS paragraphs read to a file by voxlet-say --out on
#     the tiny synthesis models.
# Memory that grows with the input shows as a figure that grows with HOURS
# or PARAGRAPHS; run it at two sizes to tell.
#
#   Benchmarks/Recognition/long-input-memory.sh BUILD_DIR [HOURS] [PARAGRAPHS] [--whisper]
set -euo pipefail
build=$(cd "${1:?usage: long-input-memory.sh BUILD_DIR [HOURS] [PARAGRAPHS] [--whisper]}" && pwd)
hours=${2:-3}
paragraphs=${3:-20000}
whisper=${4:-}
fixtures=$build/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The Parakeet fixture models under the engine's names.
parakeet=$work/models/parakeet
mkdir -p "$parakeet"
cp "$fixtures/parakeet-nemo128.onnx" "$parakeet/nemo128.onnx"
cp "$fixtures/parakeet-encoder.onnx" "$parakeet/encoder-model.int8.onnx"
cp "$fixtures/parakeet-decoder-joint.onnx" "$parakeet/decoder_joint-model.int8.onnx"
printf '<unk> 0\n<|endoftext|> 1\n\xe2\x96\x81Hel 100\nlo 101\n\xe2\x96\x81world 102\n. 103\n' >"$parakeet/vocab.txt"

# The tiny synthesis models with the voice T1.
onnx=$work/models/supertonic/onnx
mkdir -p "$onnx" "$work/models/supertonic/voice_styles"
echo '{"ae": {"sample_rate": 8000, "base_chunk_size": 4}, "ttl": {"chunk_compress_factor": 2, "latent_dim": 3}}' \
  >"$onnx/tts.json"
python3 -c 'import sys; sys.stdout.write("[" + ",".join(str(v) for v in range(0x3000)) + "]")' \
  >"$onnx/unicode_indexer.json"
for model in duration_predictor text_encoder vector_estimator vocoder; do
  cp "$fixtures/supertonic-${model//_/-}.onnx" "$onnx/$model.onnx"
done
echo '{"style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},
       "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}}' \
  >"$work/models/supertonic/voice_styles/T1.json"

peak() {
  local name=$1
  shift
  local started=$SECONDS
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >"$work/out" 2>"$work/err" || {
    echo "$name failed:" >&2
    tail -5 "$work/err" >&2
    return 1
  }
  printf '%-40s peak %6d MiB  (%d s)\n' "$name" $(($(tail -1 "$work/rss") / 1024)) $((SECONDS - started))
}

sox -n -r 16000 -c 1 -b 16 "$work/long.wav" synth $((hours * 3600)) sine 300 vol 0.4
peak "parakeet, ${hours} h recording" \
  "$build/bin/voxlet-transcribe" --engine parakeet --models-dir "$work" --language en "$work/long.wav"
if [ "$whisper" = --whisper ]; then
  mkdir -p "$work/models/whisper"
  cp "$fixtures/whisper-empty.bin" "$work/models/whisper/ggml-base.bin"
  peak "whisper program, ${hours} h recording" \
    "$build/bin/voxlet-transcribe" --engine whisper --models-dir "$work" --whisper-model base "$work/long.wav"
fi
rm -f "$work/long.wav"

for ((i = 0; i < paragraphs; i++)); do printf 'Sentence number %d.\n\n' "$i"; done >"$work/text.txt"
peak "voxlet-say --out, ${paragraphs} paragraphs" \
  "$build/bin/voxlet-say" --models "$work" --voice T1 --speed 1.3 --out "$work/reading.wav" <"$work/text.txt"
ls -l "$work/reading.wav" | awk '{printf "  reading file %d MiB\n", $5 / 1048576}'
