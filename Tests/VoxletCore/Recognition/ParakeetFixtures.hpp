#pragma once

// Models folders and recordings for the Parakeet engine's tests, built on
// the generated models of Tools/fixtures/make_onnx_fixture.py: a recording
// is a list of frame classes (0.1 s each), and the models decode each class
// to a known token (see PARAKEET_TABLE there).

#include "Support/TestEnvironment.hpp"

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::test {

// Class 7 is the 0.95 peak frame that every recording starts with (a blank
// that jumps 4 frames in the plain model), so peak scaling keeps the levels.
inline constexpr int peakClass = 7;

// The tokens of the plain decoder-joint's classes and of the dependent
// one's ids 200 ... 209, with lines the reader must skip.
inline const char* parakeetVocab =
    "<unk> 0\n"
    "<|endoftext|> 1\n"
    "\u2581Hel 100\n"
    "lo 101\n"
    "\u2581world 102\n"
    ". 103\n"
    "\u2581again 104\n"
    "! 105\n"
    "\u2581w0 200\n\u2581w1 201\n\u2581w2 202\n\u2581w3 203\n\u2581w4 204\n"
    "\u2581w5 205\n\u2581w6 206\n\u2581w7 207\n\u2581w8 208\n\u2581w9 209\n";

struct ParakeetModelFiles {
    const char* preprocessor = "parakeet-nemo128.onnx";
    const char* encoder = "parakeet-encoder.onnx";
    const char* decoderJoint = "parakeet-decoder-joint.onnx";
    bool withEncoder = true;
};

// A models root holding "models/parakeet" with the chosen fixtures under
// the engine's file names.
inline std::filesystem::path parakeetModelsRoot(const ParakeetModelFiles& files = {}, const std::string& name = {}) {
    const auto root = freshFolder(name);
    const auto folder = root / "models" / "parakeet";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(fixture(files.preprocessor), folder / "nemo128.onnx");
    if (files.withEncoder) std::filesystem::copy_file(fixture(files.encoder), folder / "encoder-model.int8.onnx");
    std::filesystem::copy_file(fixture(files.decoderJoint), folder / "decoder_joint-model.int8.onnx");
    std::ofstream(folder / "vocab.txt") << parakeetVocab;
    return root;
}

// The level of each class: c / 10, and 0.95 for the peak class.
inline float classLevel(int cls) { return cls == peakClass ? 0.95F : static_cast<float>(cls) / 10.0F; }

// The samples of a recording at `rate`: each frame holds its class's level
// in its middle half, with raised-cosine ramps across frame edges, so a
// resampler neither rings nor moves the peak.
inline std::vector<float> recordingSamples(const std::vector<int>& classes, int rate = 16000) {
    const double perFrame = rate / 10.0;
    const auto total = static_cast<std::size_t>(std::llround(perFrame * static_cast<double>(classes.size())));
    const auto level = [&](long frame) {
        return frame < 0 || frame >= static_cast<long>(classes.size()) ? 0.0 : classLevel(classes[static_cast<std::size_t>(frame)]);
    };
    std::vector<float> samples(total);
    for (std::size_t i = 0; i < total; ++i) {
        const double position = static_cast<double>(i) / perFrame;
        const long frame = static_cast<long>(position);
        const double fraction = position - static_cast<double>(frame);
        double value = level(frame);
        if (fraction < 0.25) {
            const double u = (fraction + 0.25) / 0.5;
            value = level(frame - 1) + (value - level(frame - 1)) * (1 - std::cos(M_PI * u)) / 2;
        } else if (fraction > 0.75) {
            const double u = (fraction - 0.75) / 0.5;
            value = value + (level(frame + 1) - value) * (1 - std::cos(M_PI * u)) / 2;
        }
        samples[i] = static_cast<float>(value);
    }
    return samples;
}

// Writes interleaved samples as a WAV file (32-bit float unless told).
inline void writeSoundFile(const std::filesystem::path& path, const std::vector<float>& interleaved, int rate,
                           int channels, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
}

// A recording of the classes, after the peak frame and three silent ones
// (which the peak's jump skips). Other channels than the first hold the
// first channel's negation times 0.5, so taking any other channel or a mix
// changes the classes.
inline std::filesystem::path writeRecording(const std::filesystem::path& path, std::vector<int> classes, int rate = 16000,
                                            int channels = 1) {
    classes.insert(classes.begin(), {peakClass, 0, 0, 0});
    const auto mono = recordingSamples(classes, rate);
    std::vector<float> interleaved(mono.size() * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        interleaved[i * channels] = mono[i];
        for (int c = 1; c < channels; ++c) interleaved[i * channels + c] = -0.5F * mono[i];
    }
    writeSoundFile(path, interleaved, rate, channels);
    return path;
}

} // namespace voxlet::test
