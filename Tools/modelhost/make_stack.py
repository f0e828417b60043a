#!/usr/bin/python3
"""Writes a small but complete model stack below FOLDER, as the model host
serves it: the Supertonic files (a current tts.json), the ten built-in voices
(each a voice style of exactly its catalogue size), the Parakeet files and,
with --whisper SIZE, that Whisper size's model file. Model files hold
deterministic bytes; --scale multiplies their sizes.

    make_stack.py FOLDER [--scale N] [--whisper SIZE] [--parakeet-bytes N]
"""

import argparse
import json
import os
import sys

VOICE_SIZES = {
    "F1": 292046, "F2": 292423, "F3": 290794, "F4": 291808, "F5": 291479,
    "M1": 291748, "M2": 292055, "M3": 290198, "M4": 291522, "M5": 291469,
}
SUPERTONIC = ["text_encoder.onnx", "duration_predictor.onnx", "vector_estimator.onnx", "vocoder.onnx",
              "unicode_indexer.json"]
PARAKEET = ["vocab.txt", "nemo128.onnx", "encoder-model.int8.onnx", "decoder_joint-model.int8.onnx"]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pattern(size, seed):
    block = bytes((i * 31 + seed * 17) & 0xFF for i in range(4096))
    return (block * (size // len(block) + 1))[:size]


def voice_style(size):
    style = json.dumps({
        "style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},
        "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"},
    }).encode()
    return style + b" " * (size - len(style))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("--whisper")
    parser.add_argument("--parakeet-bytes", type=int, default=0,
                        help="size of the Parakeet encoder (the large file)")
    args = parser.parse_args(argv)
    root = args.folder
    for seed, name in enumerate(SUPERTONIC, 1):
        write(os.path.join(root, "models/supertonic/onnx", name), pattern(20000 * args.scale + seed, seed))
    write(os.path.join(root, "models/supertonic/onnx/tts.json"),
          json.dumps({"tts_version": "v1.7.3", "split": "opensource-multilingual"}).encode())
    for voice, size in VOICE_SIZES.items():
        write(os.path.join(root, "models/supertonic/voice_styles", voice + ".json"), voice_style(size))
    for seed, name in enumerate(PARAKEET, 10):
        size = args.parakeet_bytes if (name == "encoder-model.int8.onnx" and args.parakeet_bytes) else \
            30000 * args.scale + seed
        write(os.path.join(root, "models/parakeet", name), pattern(size, seed))
    if args.whisper:
        write(os.path.join(root, "models/whisper", "ggml-%s.bin" % args.whisper), pattern(50000 * args.scale, 3))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
