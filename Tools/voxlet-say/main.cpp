// voxlet-say: reads a text aloud as Read does.
//
//   voxlet-say [--models DIR] [--voice ID] [--steps N] [--speed X] [--lang CODE] [--out FILE.wav] [TEXT]
//
// Without TEXT the text is read from standard input. DIR is the root of the
// models tree ("models/supertonic/onnx" and ".../voice_styles" below it; the
// application's own folder by default). Without --out the reading goes to
// the default sink; with --out the same journey runs against a player that
// writes what it is given (the preroll, each chunk with its fades and the
// pause in front of it, at the tempo of the time-pitch unit) to FILE.wav as
// the reading goes.
//
// Exit status 0 when the reading ended normally; 1 with the reading's
// failure on standard error; 2 for a bad command line.

#include "ToolHelp.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/RunLoop.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Audio/AudioPCMBuffer.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Audio/TimePitchStretcher.hpp"
#include "VoxletCore/Audio/WavFileWriter.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"
#include "VoxletCore/Synthesis/PCMTimeStretcher.hpp"

#include "Concurrency/ContinuousClock.hpp"

#include "ToolOptionReader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace voxlet;

namespace {

struct Options {
    std::optional<std::filesystem::path> models;
    std::optional<std::string> voice;
    std::optional<std::int64_t> steps;
    std::optional<double> speed;
    std::optional<std::string> language;
    std::optional<std::filesystem::path> out;
    std::optional<std::string> text;
};

constexpr const char* usageText =
    "usage: voxlet-say [--models DIR] [--voice ID] [--steps N] [--speed X] [--lang CODE]\n"
    "                  [--out FILE.wav] [TEXT]\n";

constexpr const char* helpText =
    "Reads TEXT aloud as Voxlet's Read does (without TEXT, standard input is read), to the default\n"
    "sound output or, with --out, into a WAV file of exactly what would be played.\n"
    "\n"
    "  --models DIR       the root of the models tree (Voxlet's own data folder otherwise)\n"
    "  --voice ID         the voice\n"
    "  --steps N          the synthesis steps (more: finer speech, slower)\n"
    "  --speed X          the reading speed (1 is the voice's own)\n"
    "  --lang CODE        the reading language\n"
    "  --out FILE.wav     writes the reading to FILE.wav instead of playing it\n"
    "  --                 every argument after it is text\n"
    "  --help, --version  this text, or the version\n"
    "\n"
    "Exit status: 0 when the reading ended normally; 1 with its failure; 2 for a bad command line.\n";

int usage(const char* message) {
    std::fprintf(stderr, "voxlet-say: %s\n%s", message, usageText);
    return 2;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    std::vector<std::string> words;
    const auto path = [](std::optional<std::filesystem::path>& into) {
        return [&into](const std::string& value) {
            into = value;
            return true;
        };
    };
    const auto text = [](std::optional<std::string>& into) {
        return [&into](const std::string& value) {
            into = value;
            return true;
        };
    };
    tools::ToolOptionReader reader;
    reader.option("--models", path(options.models))
        .option("--voice", text(options.voice))
        .option("--steps",
                [&](const std::string& value) {
                    std::size_t used = 0;
                    options.steps = std::stoll(value, &used);
                    return used == value.size();
                })
        .option("--speed",
                [&](const std::string& value) {
                    std::size_t used = 0;
                    options.speed = std::stod(value, &used);
                    return used == value.size() && std::isfinite(*options.speed);
                })
        .option("--lang", text(options.language))
        .option("--out", path(options.out))
        .words([&](const std::string& word) {
            words.push_back(word);
            return true;
        })
        .wordsAfterDoubleDash();
    if (!reader.read(argc, argv)) return std::nullopt;
    if (!words.empty()) {
        std::string joined = words.front();
        for (std::size_t k = 1; k < words.size(); ++k) joined += " " + words[k];
        options.text = std::move(joined);
    }
    return options;
}

// A graph that only keeps track of its wiring; it runs once started.
class FileRenderingEngine final : public SystemAudioEngineProtocol {
public:
    bool isRunning() const override { return running_; }
    AudioFormat mainMixerOutputFormat() override { return {48000, 2}; }
    AudioFormat inputNodeFormat() override { return {}; }
    AudioFormat inputNodeOutputFormat() override { return {}; }
    bool isInputVoiceProcessingEnabled() const override { return false; }
    void start() override { running_ = true; }
    void prepare() override {}
    void stop() override { running_ = false; }
    void reset() override { running_ = false; }
    void detach(AudioPlayerNodeProtocol&) override {}
    void attach(AudioPlayerNodeProtocol&) override {}
    void connect(AudioPlayerNodeProtocol& node, std::optional<AudioFormat> format) override {
        connectPlayer(node, nullptr, format);
    }
    void disconnectNodeOutput(AudioPlayerNodeProtocol&) override {}
    void attachEffect(AudioNode&) override {}
    void detachEffect(AudioNode&) override {}
    void disconnectEffectOutput(AudioNode&) override {}
    void connectPlayer(AudioPlayerNodeProtocol& player, AudioNode* effect, std::optional<AudioFormat>) override;
    void setVoiceProcessingEnabled(bool, bool) override {}
    void installTap(std::uint32_t, std::uint32_t, std::optional<AudioFormat>, TapBlock) override {}
    void removeTap(std::uint32_t) override {}
    AudioObserverToken addConfigurationChangeObserver(std::function<void()>) override {
        return std::make_shared<int>(0);
    }

private:
    bool running_ = false;
};

// Writes what it is given to the file as it comes, in order, at the tempo
// the time-pitch unit has at that moment (through a stretcher of its own, the
// engine the unit plays with), so a reading of any length holds no more than
// a buffer or two; a buffer counts as played as soon as it is scheduled. The
// file is made with the first audio: a reading that fails before any leaves
// none.
class FileWritingPlayerNode final : public AudioPlayerNodeProtocol {
public:
    explicit FileWritingPlayerNode(std::filesystem::path path) : path_(std::move(path)) {}

    bool isPlaying() const override { return playing_; }
    void play() override { playing_ = true; }
    void pause() override { playing_ = false; }
    void stop() override { playing_ = false; }
    void scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) override {
        if (buffer && buffer->frameLength() > 0 && !failure_) {
            try {
                take(*buffer);
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        if (completion) concurrency::MainActor::executor().post(std::move(completion));
    }
    void wire(const TimePitchUnit* unit) { unit_ = unit; }

    double sampleRate() const { return sampleRate_; }
    bool madeFile() const { return writer_ != nullptr; }
    // Ends the stretch in progress and the file; answers the samples
    // written. Throws the first failure of a write.
    std::int64_t finish() {
        if (!failure_ && writer_) {
            try {
                endStretch();
                writer_->finish();
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        if (failure_) std::rethrow_exception(failure_);
        return writer_ ? writer_->sampleCount() : 0;
    }

private:
    static bool isIdentity(float rate) { return std::fabs(rate - 1.0f) <= 0.001f; }

    void take(const AudioPCMBuffer& buffer) {
        if (!writer_) {
            sampleRate_ = buffer.format().sampleRate;
            writer_ = std::make_unique<WavFileWriter>(path_, static_cast<std::int64_t>(sampleRate_));
        }
        const float rate = unit_ ? unit_->rate.load() : 1.0f;
        if (rate != rate_) {
            endStretch();
            rate_ = rate;
        }
        const std::span<const float> samples(buffer.channel(0), buffer.frameLength());
        if (isIdentity(rate_)) {
            writer_->append(samples);
            return;
        }
        if (!stretcher_) {
            stretcher_ = std::make_unique<TimePitchStretcher>(sampleRate_, 1);
            stretcher_->setRate(std::clamp(rate_, PCMTimeStretcher::minimumRate, PCMTimeStretcher::maximumRate));
        }
        stretcher_->put(samples.data(), static_cast<std::uint32_t>(samples.size()));
        stretchedIn_ += static_cast<std::int64_t>(samples.size());
        drainStretcher(target());
    }

    // A stretch of n frames at rate r lasts round(n / r) frames.
    std::int64_t target() const {
        const float rate = std::clamp(rate_, PCMTimeStretcher::minimumRate, PCMTimeStretcher::maximumRate);
        return static_cast<std::int64_t>(std::llround(static_cast<double>(stretchedIn_) / rate));
    }

    // Writes what the stretcher has ready, up to `limit` frames of this stretch.
    void drainStretcher(std::int64_t limit) {
        while (stretchedOut_ < limit) {
            const auto ready = stretcher_->available();
            if (ready == 0) return;
            const auto wanted = static_cast<std::uint32_t>(
                std::min<std::int64_t>({static_cast<std::int64_t>(ready), limit - stretchedOut_, 4096}));
            block_.resize(wanted);
            const auto got = stretcher_->receive(block_.data(), wanted);
            if (got == 0) return;
            writer_->append(std::span<const float>(block_.data(), got));
            stretchedOut_ += got;
        }
    }

    // The stretch so far, to its exact length: the stretcher's tail pushed
    // out, silence after it if it falls short.
    void endStretch() {
        if (!stretcher_) return;
        const auto length = target();
        stretcher_->flush();
        drainStretcher(length);
        if (stretchedOut_ < length) {
            block_.assign(static_cast<std::size_t>(length - stretchedOut_), 0.0f);
            writer_->append(block_);
        }
        stretcher_.reset();
        stretchedIn_ = 0;
        stretchedOut_ = 0;
    }

    std::filesystem::path path_;
    bool playing_ = false;
    const TimePitchUnit* unit_ = nullptr;
    double sampleRate_ = 0;
    float rate_ = 1.0f;
    std::unique_ptr<WavFileWriter> writer_;
    std::unique_ptr<TimePitchStretcher> stretcher_;
    std::int64_t stretchedIn_ = 0;
    std::int64_t stretchedOut_ = 0;
    std::vector<float> block_;
    std::exception_ptr failure_;
};

void FileRenderingEngine::connectPlayer(AudioPlayerNodeProtocol& player, AudioNode* effect,
                                        std::optional<AudioFormat>) {
    if (auto* recording = dynamic_cast<FileWritingPlayerNode*>(&player)) {
        recording->wire(dynamic_cast<const TimePitchUnit*>(effect));
    }
}

concurrency::Task<int> say(Options options, std::string text) {
    // A settings object of its own, so the user's settings stay as they are.
    const bool isRunningTests = voxlet::Constants::App::isRunningTests();
    const auto settingsFile = Config::makeShared(isRunningTests)->temporaryDirectory() /
                              ("voxlet-say-settings-" + std::to_string(::getpid()) + ".json");
    std::filesystem::remove(settingsFile);
    auto config = Config::make(SettingsStore::open(settingsFile), std::nullopt, /*isMockMode=*/true, isRunningTests);
    if (options.models) config->setAppSupportDir(std::filesystem::absolute(*options.models));
    config->enableDebugLogging = false;
    if (options.voice) config->selectedVoiceID = *options.voice;
    if (options.steps) config->diffusionSteps = *options.steps;
    if (options.speed) config->playSpeed = *options.speed;

    std::shared_ptr<FileRenderingEngine> system;
    std::shared_ptr<FileWritingPlayerNode> player;
    if (options.out) {
        system = std::make_shared<FileRenderingEngine>();
        player = std::make_shared<FileWritingPlayerNode>(*options.out);
    }
    auto engine = std::make_unique<AudioEngine>(nullptr, nullptr, system, player, nullptr, nullptr, config,
                                                std::make_shared<concurrency::ContinuousClock>(),
                                                AudioNowPlayingHandling::noop(), nullptr);
    auto reading = engine->speak(std::move(text), config->selectedVoiceID.get(), options.language, std::nullopt);
    co_await std::move(reading);
    const AudioEngineState state = engine->state();
    engine->stop();
    engine.reset();
    std::filesystem::remove(settingsFile);
    if (state.kind() == AudioEngineState::failed) {
        std::fprintf(stderr, "voxlet-say: %s\n", state.message().c_str());
        // What was written of a failed reading is no reading.
        if (player && player->madeFile()) std::filesystem::remove(*options.out);
        co_return 1;
    }
    if (options.out) {
        try {
            // A reading with no audio at all still gives a file.
            if (!player->madeFile()) writeWavFile(options.out->string(), {}, 0);
            const auto written = player->finish();
            std::printf("%s: %lld samples at %.0f Hz\n", options.out->c_str(), static_cast<long long>(written),
                        player->sampleRate());
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "voxlet-say: %s\n", failure.what());
            co_return 1;
        }
    }
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string help = std::string(usageText) + helpText;
    if (const auto status = voxlet::tools::answerHelpOrVersion(argc, argv, "voxlet-say", help.c_str())) return *status;
    const auto options = parse(argc, argv);
    if (!options) return usage("missing or unknown arguments");
    std::string text;
    if (options->text) {
        text = *options->text;
    } else {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return usage("no text to read");
    auto loop = std::make_shared<concurrency::RunLoop>();
    concurrency::MainActor::install(loop);
    const int status = loop->run(say(*options, std::move(text)));
    shutdownCoreServices();
    return status;
}
