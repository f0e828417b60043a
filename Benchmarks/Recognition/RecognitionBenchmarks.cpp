// Benchmarks of speech recognition, each beside the bare way of doing the
// same work, run from the release build:
//
//   build/release/bin/RecognitionBenchmarks
//
// Each pair runs side by side, alternating, and prints both medians
// ("ours_ms", "bare_ms"), their difference and their ratio.
//
//   BM_InferenceVersusBareOnnx
//       30 s of audio through the generated Parakeet models of real shapes
//       (hidden size 1024, a full 1024 x 8198 joint): the engine's
//       performInference against a plain onnxruntime loop running the same
//       three graphs on the same inputs for the same decoder steps (the
//       "steps" counter is the bare loop's; the label the engine's text).
//   BM_WhisperEngineVersusDirectSpawn
//       the whisper program on the empty model: WhisperCliEngine.transcribe
//       against posix_spawn of the program with the same ten arguments;
//       medians of 20 runs.
//   BM_LoadAudioFileVersusSox
//       a 10-minute 48 kHz stereo WAV to 16 kHz mono float: loadAudioFile
//       against sox converting it to a file.

#include "Concurrency/BlockingWait.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"
#include "VoxletCore/Recognition/WhisperProgram.hpp"

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>
#include <sndfile.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// The POSIX environment list, handed to posix_spawn so the child gets this process's variables. It
// must be declared outside the unnamed namespace, or the name would not refer to the C library's
// variable.
extern char** environ;

namespace {

using namespace voxlet;
namespace fs = std::filesystem;

// Made on the first call and the same for the rest of the process. The process id keeps two runs
// at once out of each other's files, and main removes the whole folder at the end.
fs::path scratch() {
    static const fs::path folder = [] {
        auto path = fs::temp_directory_path() / ("voxlet-recognition-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

fs::path fixture(const char* name) { return fs::path(VOXLET_FIXTURES_DIR) / name; }


// Runs both sides `runs` times, alternating which goes first so that a
// change of the machine's load hits both alike, and reports each side's
// median in milliseconds, their difference and their ratio, and each side's
// fastest run.
template <class Ours, class Bare>
void sideBySide(benchmark::State& state, int runs, Ours ours, Bare bare) {
    // Takes the body by reference, so what a run leaves in its captured variables is still there
    // after the timing.
    const auto time = [](auto& body) {
        const auto start = std::chrono::steady_clock::now();
        body();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> oursTimes, bareTimes;
    // The benchmarks below are registered with one iteration, so each vector ends with `runs`
    // values. The library's own time covers both sides together; the figures to read are the
    // counters.
    for (auto _ : state) {
        for (int i = 0; i < runs; ++i) {
            if (i % 2 == 0) {
                oursTimes.push_back(time(ours));
                bareTimes.push_back(time(bare));
            } else {
                bareTimes.push_back(time(bare));
                oursTimes.push_back(time(ours));
            }
        }
    }
    // Takes a copy, so sorting leaves the callers' run order alone. With 5 runs it returns
    // values[2]; with 20 it returns the mean of values[9] and values[10].
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
    };
    const double o = median(oursTimes);
    const double b = median(bareTimes);
    state.counters["ours_ms"] = o;
    state.counters["bare_ms"] = b;
    // Positive when our side is the slower one, as is a ratio above 1.
    state.counters["diff_ms"] = o - b;
    state.counters["ratio"] = b > 0 ? o / b : 0;
    // The fastest run of each side: what remains when the machine's other
    // load happened not to interfere.
    state.counters["ours_min_ms"] = oursTimes.empty() ? 0 : *std::min_element(oursTimes.begin(), oursTimes.end());
    state.counters["bare_min_ms"] = bareTimes.empty() ? 0 : *std::min_element(bareTimes.begin(), bareTimes.end());
}

// ---- Parakeet -------------------------------------------------------------

fs::path wideModels() {
    // Lays out the fixture models once, under the names openBare opens. It returns the folder
    // above "models/parakeet", not the model folder itself, because that root is what the engine's
    // constructor is given.
    static const fs::path root = [] {
        const auto folder = scratch() / "models" / "parakeet";
        fs::create_directories(folder);
        fs::copy_file(fixture("parakeet-nemo128.onnx"), folder / "nemo128.onnx", fs::copy_options::overwrite_existing);
        fs::copy_file(fixture("parakeet-encoder-wide.onnx"), folder / "encoder-model.int8.onnx",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fixture("parakeet-decoder-joint-wide.onnx"), folder / "decoder_joint-model.int8.onnx",
                      fs::copy_options::overwrite_existing);
        // One piece and its id per line; U+2581 marks the start of a word, so ids 100 and 101
        // together spell "Hello". The unnamed stream closes the file at the end of the statement,
        // before the engine reads it.
        std::ofstream(folder / "vocab.txt") << "\u2581Hel 100\nlo 101\n\u2581world 102\n. 103\n\u2581again 104\n! 105\n";
        return scratch();
    }();
    return root;
}

// 30 s of frames cycling through words and pauses: 0.1 s per class level.
std::vector<float> speechLikeSamples() {
    // One entry per frame of 1600 samples, which is 0.1 s at 16 kHz; entry 3 becomes the constant
    // level 0.3. The 300 frames repeat the twelve entries 25 times and give 480 000 samples, or 30
    // s.
    const int pattern[] = {1, 2, 0, 3, 4, 0, 0, 5, 0, 1, 2, 0};
    std::vector<float> samples;
    samples.reserve(480000);
    for (int frame = 0; frame < 300; ++frame) {
        const float level = static_cast<float>(pattern[frame % 12]) / 10.0F;
        samples.insert(samples.end(), 1600, level);
    }
    return samples;
}

// The same work written straight against onnxruntime: no checks, no copies
// the engine makes for its step records, tensors over the loop's buffers.
struct BareSessions {
    // nullptr makes an empty holder. openBare fills all three, and the struct then owns the
    // sessions and releases them when it goes.
    Ort::Session feature{nullptr};
    Ort::Session encoder{nullptr};
    Ort::Session joint{nullptr};
};

BareSessions openBare() {
    Ort::SessionOptions options;
    // Uses the thread count the engine class recommends, so the comparison does not turn on
    // different thread settings.
    options.SetIntraOpNumThreads(ParakeetOnnxEngine::getRecommendedThreadCount());
    // onnxruntime keeps one environment per process: this handle shares
    // the engine's.
    static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "bench");
    const auto folder = wideModels() / "models" / "parakeet";
    return {Ort::Session(env, (folder / "nemo128.onnx").c_str(), options),
            Ort::Session(env, (folder / "encoder-model.int8.onnx").c_str(), options),
            Ort::Session(env, (folder / "decoder_joint-model.int8.onnx").c_str(), options)};
}

// Index of the largest value. The strict comparison keeps the first of equals, so {2, 5, 5} gives
// 1. `count` must be at least 1, since index 0 is returned without a look at the count.
std::int64_t argmaxOf(const float* values, std::int64_t count) {
    std::int64_t best = 0;
    for (std::int64_t i = 1; i < count; ++i) {
        if (values[i] > values[best]) best = i;
    }
    return best;
}

// Runs the feature and encoder graphs once, then the joint graph step by step, always taking the
// best-scoring token. `tokens` is replaced with the emitted ids, and the result is the number of
// joint runs. `samples` is not const because the tensor made over it wants a writable pointer.
std::int64_t bareDecode(BareSessions& s, std::vector<float>& samples, std::vector<std::int64_t>& tokens) {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::int64_t steps = 0;
    tokens.clear();
    const std::int64_t waveShape[] = {1, static_cast<std::int64_t>(samples.size())};
    // A named variable because the tensor below points at it rather than holding a copy; it must
    // live until the run is over.
    std::int64_t length = static_cast<std::int64_t>(samples.size());
    const std::int64_t one[] = {1};
    Ort::Value featureIn[] = {Ort::Value::CreateTensor<float>(memory, samples.data(), samples.size(), waveShape, 2),
                              Ort::Value::CreateTensor<std::int64_t>(memory, &length, 1, one, 1)};
    const char* featureInNames[] = {"waveforms", "waveforms_lens"};
    const char* featureOutNames[] = {"features", "features_lens"};
    auto features = s.feature.Run(Ort::RunOptions{nullptr}, featureInNames, featureIn, 2, featureOutNames, 2);
    const char* encoderInNames[] = {"audio_signal", "length"};
    const char* encoderOutNames[] = {"outputs", "encoded_lengths"};
    // The feature outputs go in as they are, without a copy. Inputs are matched to names by
    // position, so features and features_lens must stay in the order of audio_signal and length.
    auto encoded = s.encoder.Run(Ort::RunOptions{nullptr}, encoderInNames, features.data(), 2, encoderOutNames, 2);
    const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
    const std::int64_t hidden = shape[1];
    const std::int64_t frames = shape[2];
    // Points into `encoded`, which therefore has to outlive the whole decoding loop.
    const float* enc = encoded[0].GetTensorData<float>();

    std::vector<float> frame(static_cast<std::size_t>(hidden));
    // 1280 is the element count of stateShape, 2 x 1 x 640. Decoding starts from zero states.
    std::vector<float> state1(1280, 0.0F), state2(1280, 0.0F);
    // The start value is the same id that counts below as "nothing emitted".
    std::int32_t target = 8192;
    std::int32_t targetLength = 1;
    const std::int64_t frameShape[] = {1, hidden, 1};
    const std::int64_t targetShape[] = {1, 1};
    const std::int64_t stateShape[] = {2, 1, 640};
    const char* jointInNames[] = {"encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2"};
    const char* jointOutNames[] = {"outputs", "output_states_1", "output_states_2"};
    // An upper bound on joint runs: 375 frames allow 1125 steps, while 100 frames still get 1000.
    const std::int64_t budget = std::max<std::int64_t>(3 * frames, 1000);
    std::int64_t t = 0;
    while (steps < budget && t < frames) {
        int symbols = 0;
        while (true) {
            // The encoder output is stored dimension by dimension, so the values of one frame lie
            // `frames` apart and have to be gathered. With 375 frames, dimension 1 of frame 2 is
            // at 1 * 375 + 2 = 377.
            for (std::int64_t d = 0; d < hidden; ++d) frame[static_cast<std::size_t>(d)] = enc[d * frames + t];
            Ort::Value in[] = {
                Ort::Value::CreateTensor<float>(memory, frame.data(), frame.size(), frameShape, 3),
                Ort::Value::CreateTensor<std::int32_t>(memory, &target, 1, targetShape, 2),
                Ort::Value::CreateTensor<std::int32_t>(memory, &targetLength, 1, one, 1),
                Ort::Value::CreateTensor<float>(memory, state1.data(), state1.size(), stateShape, 3),
                Ort::Value::CreateTensor<float>(memory, state2.data(), state2.size(), stateShape, 3)};
            auto out = s.joint.Run(Ort::RunOptions{nullptr}, jointInNames, in, 5, jointOutNames, 3);
            const float* logits = out[0].GetTensorData<float>();
            // One row of scores holds two choices: the first 8193 values rate tokens 0 to 8192,
            // and the 5 after them rate durations 0 to 4. Together they make the joint's 8198
            // outputs.
            const std::int64_t token = argmaxOf(logits, 8193);
            const std::int64_t duration = argmaxOf(logits + 8193, 5);
            const bool emitted = token != 8192;
            // Target and states move on only with an emitted token. After id 8192 the next step
            // sees the old ones again, just with another frame.
            if (emitted) {
                tokens.push_back(token);
                target = static_cast<std::int32_t>(token);
                // Copied out because `out` is destroyed at the end of this pass, while the next
                // pass needs the states.
                std::copy_n(out[1].GetTensorData<float>(), 1280, state1.begin());
                std::copy_n(out[2].GetTensorData<float>(), 1280, state2.begin());
                ++symbols;
            }
            ++steps;
            // The duration says how many frames to skip: at frame 5, a duration of 2 continues at
            // frame 7 with the symbol count back at 0.
            if (duration > 0) {
                t += duration;
                break;
            }
            // With duration 0, an emitted token keeps the loop on the same frame for another one.
            // No token, or the tenth on this frame, forces a step of one frame, so the loop cannot
            // stay in one place.
            if (!emitted || symbols >= 10) {
                t += 1;
                break;
            }
            // The outer condition is not tested while several tokens come from one frame, so the
            // budget is checked here too.
            if (steps >= budget) return steps;
        }
    }
    return steps;
}

// performInference against the bare loop, medians of 10 runs each.
void BM_InferenceVersusBareOnnx(benchmark::State& state) {
    ParakeetOnnxEngine engine(wideModels());
    // Both sides load their models before timing starts, so the medians compare inference only.
    concurrency::blockingWait(engine.ensureSessionsLoaded());
    auto bareSessions = openBare();
    auto samples = speechLikeSamples();
    std::string text;
    std::vector<std::int64_t> tokens;
    std::int64_t steps = 0;
    auto ours = [&] { text = concurrency::blockingWait(engine.performInference(samples, VTraceContext{"bench"})); };
    auto bare = [&] { steps = bareDecode(bareSessions, samples, tokens); };
    sideBySide(state, 10, ours, bare);
    // Steps and tokens are from the last bare run, the label from the engine's last run. The label
    // lets a reader see that the engine really produced text.
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["tokens"] = static_cast<double>(tokens.size());
    state.SetLabel(text.substr(0, 24));
}

// ---- Whisper --------------------------------------------------------------

struct WhisperSetup {
    // The folder above "models/whisper", as the config expects it, not the folder of the model
    // file.
    fs::path modelsDir;
    fs::path recording;
};

const WhisperSetup& whisperSetup() {
    static const WhisperSetup setup = [] {
        WhisperSetup s{scratch() / "whisper", scratch() / "whisper" / "silence.wav"};
        // This also creates the folder the recording is written to, so it has to come before
        // sf_open.
        fs::create_directories(s.modelsDir / "models" / "whisper");
        fs::copy_file(fixture("whisper-empty.bin"), s.modelsDir / "models/whisper/ggml-base.bin",
                      fs::copy_options::overwrite_existing);
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(s.recording.c_str(), SFM_WRITE, &info);
        // One second of silence at 16 kHz. With a single channel, frames and samples are the same
        // number, so the vector's size can serve as the frame count.
        const std::vector<float> silence(16000, 0.0F);
        sf_writef_float(file, silence.data(), static_cast<sf_count_t>(silence.size()));
        sf_close(file);
        return s;
    }();
    return setup;
}

// These must say the same as the config in BM_WhisperEngineVersusDirectSpawn: same model,
// recording and language. A change on one side only would make the two do different work.
std::vector<std::string> whisperArguments() {
    const auto& s = whisperSetup();
    return {"--model",        (s.modelsDir / "models/whisper/ggml-base.bin").string(),
            "--file",         s.recording.string(),
            "--no-timestamps", "--suppress-nst",
            "--threads",      std::to_string(WhisperCliEngine::getRecommendedThreadCount()),
            "--language",     "en"};
}

// Runs the program with its output on a pipe read to the end, as a caller
// without any layer of ours would.
int spawnAndWait(const fs::path& program, const std::vector<std::string>& arguments, std::string& output) {
    int pipeFds[2];
    // Close-on-exec keeps both original pipe ends out of the program. The copy made onto
    // descriptor 1 does not carry the flag and stays open there as its standard output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // `all` owns the text that argv points into, with the program itself as argument 0. It is
    // filled completely before pointers are taken, because growing it could move the strings.
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The path is used as given, without a search through PATH, so callers pass a full one. Errors
    // come back as the return value, not through errno.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) throw std::runtime_error("spawn");
    // The output is read to its end before waiting, since a program that fills the pipe would
    // otherwise block and never exit. The end is seen only because the parent has closed its own
    // write end by now.
    output.clear();
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The raw wait status, not the exit code: an exit code of 1 arrives as 256. It is 0 only after
    // a normal exit with code 0, which is what the callers test.
    return status;
}

// WhisperCliEngine.transcribe against spawning the program directly with
// the same ten arguments, medians of 20 runs each.
void BM_WhisperEngineVersusDirectSpawn(benchmark::State& state) {
    const auto& setup = whisperSetup();
    WhisperCliEngine engine(std::make_shared<RealShellCommandProvider>(), nullptr);
    WhisperTranscriptionConfig config;
    config.request.recordingURL = setup.recording;
    config.request.languageCode = "en";
    config.request.modelsDir = setup.modelsDir;
    config.settings.modelName = "base";
    // Arguments and program path are worked out before timing, so the bare side pays only for the
    // spawn, the reading and the wait.
    const auto arguments = whisperArguments();
    const auto program = bundledWhisperProgram();
    std::string output;
    auto ours = [&] { output = concurrency::blockingWait(engine.transcribe(config)); };
    auto bare = [&] {
        // A failed run throws, so the time of a program that gave up early never enters the
        // median.
        if (spawnAndWait(program, arguments, output) != 0) throw std::runtime_error("the whisper program failed");
    };
    sideBySide(state, 20, ours, bare);
}

// ---- Audio input ----------------------------------------------------------

const fs::path& tenMinuteWav() {
    static const fs::path path = [] {
        const auto file = scratch() / "ten-minutes-48k-stereo.wav";
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
        // One second of interleaved stereo, 96 000 floats, refilled 600 times, so the ten minutes
        // are never in memory at once.
        std::vector<float> block(2 * 48000);
        for (int second = 0; second < 600; ++second) {
            for (int i = 0; i < 48000; ++i) {
                // Counted from the start of the file, so the tones run on smoothly across blocks:
                // second 3 and i = 24 000 give t = 3.5.
                const double t = second + i / 48000.0;
                block[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
                block[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 660 * t));
            }
            // Counts frames, not samples: 48 000 frames are the block's 96 000 values.
            sf_writef_float(sound, block.data(), 48000);
        }
        sf_close(sound);
        return file;
    }();
    return path;
}

// loadAudioFile against sox's conversion of the same file, medians of 5.
void BM_LoadAudioFileVersusSox(benchmark::State& state) {
    // The WAV is written on this first call, outside the timed part.
    const auto& file = tenMinuteWav();
    const auto out = scratch() / "sox-out.wav";
    std::size_t count = 0;
    std::string output;
    // The size is kept for the "samples" counter; 600 s at 16 kHz come to 9 600 000.
    auto ours = [&] { count = ParakeetOnnxEngine::loadAudioFile(file).size(); };
    auto bare = [&] {
        // Sox writes a floating-point file, replaced on each run, while our side returns the
        // samples in memory; the bare time thus includes writing the result.
        if (spawnAndWait("/usr/bin/sox", {file.string(), "-r", "16000", "-c", "1", "-e", "floating-point", out.string()},
                         output) != 0) {
            throw std::runtime_error("sox failed (is it installed?)");
        }
    };
    sideBySide(state, 5, ours, bare);
    state.counters["samples"] = static_cast<double>(count);
}

// One iteration, because sideBySide repeats the work itself; a count chosen by the library would
// multiply those runs. Real time is used since much of the work is done by other threads or child
// processes, which the main thread's CPU time would miss.
BENCHMARK(BM_InferenceVersusBareOnnx)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WhisperEngineVersusDirectSpawn)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LoadAudioFileVersusSox)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // With an error code the removal does not throw, so leftover files cannot turn a finished run
    // into a failure. The engines are local to their benchmark functions and are gone by now,
    // before the core services are shut down.
    fs::remove_all(scratch(), ignored);
    shutdownCoreServices();
    return 0;
}
