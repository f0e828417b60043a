// Usage: voxlet-record --seconds N [--source NAME] [--no-chime] [--levels]
// Starts a recording through the audio engine on the sound server, stops it
// after N seconds and prints the first-buffer delay, the level hand-outs, the
// dropped buffers and the file's frames, rate and channels. With --levels
// every hand-out is printed as it comes. Exits 1 with the failure's text
// when the recording does not start or fails, and when no buffer arrived
// from the source at all (a suspended or silent-dead source records nothing).
#include "ToolHelp.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/RunLoop.hpp"
#include "VoxletCore/Audio/AudioDeviceManager.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/PulseAudioHardwareProvider.hpp"
#include "VoxletCore/Audio/RealSystemAudioEngine.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

using namespace voxlet;
using namespace voxlet::concurrency;

// seconds at 0 means not given: main accepts only values above 0, so the default can't be mistaken
// for a real one.
struct Options {
    double seconds = 0;
    std::optional<std::string> source;
    bool chime = true;
    bool levels = false;
};

constexpr const char* usageText = "usage: voxlet-record --seconds N [--source NAME] [--no-chime] [--levels]\n";

constexpr const char* helpText =
    "Records from the sound server through Voxlet's audio engine for N seconds (at most 3600) and\n"
    "prints the first buffer's delay, the level hand-outs, the dropped buffers and the recording's\n"
    "frames, rate and channels.\n"
    "\n"
    "  --seconds N        how long to record\n"
    "  --source NAME      the sound server's source to record from (the default one otherwise)\n"
    "  --no-chime         without the start and stop sounds\n"
    "  --levels           prints every level hand-out as it comes\n"
    "  --help, --version  this text, or the version\n"
    "\n"
    "Exit status: 0; 1 with the failure when the recording does not start or fails, or when no\n"
    "buffer came from the source at all; 2 for a bad command line.\n";

int usage(const char*) {
    std::fputs(usageText, stderr);
    return 2;
}

// status becomes the exit status; text is the failure main prints to stderr, and is read only when
// status is not 0.
struct Outcome {
    int status = 0;
    std::string text;
};

// Starts the engine, sleeps for the asked time, collects the figures, stops and then judges the
// result. options is a reference held across suspensions; it stays valid because main owns it and
// blocks in loop->run until this ends.
Task<Outcome> record(const Options& options) {
    // A settings object of its own, so the user's settings stay as they are.
    const bool isRunningTests = voxlet::Constants::App::isRunningTests();
    const auto settingsFile = Config::makeShared(isRunningTests)->temporaryDirectory() / "voxlet-record-settings.json";
    auto config = Config::make(SettingsStore::open(settingsFile), std::nullopt, /*isMockMode=*/true, isRunningTests);
    config->enableSoundFeedback = options.chime;
    auto system = std::make_shared<RealSystemAudioEngine>();
    system->setSourceName(options.source);
    auto clock = std::make_shared<ContinuousClock>();
    auto devices = AudioDeviceManager::make(std::make_shared<PulseAudioHardwareProvider>(), clock);
    AudioEngine engine(devices, nullptr, system, nullptr, nullptr, nullptr, config, clock,
                       AudioNowPlayingHandling::noop(), nullptr);
    // The count is atomic and the printing is under a mutex, so hand-outs arriving on several
    // threads neither lose a count nor mix their lines.
    std::atomic<long> handouts{0};
    std::mutex printing;
    const bool printLevels = options.levels;
    // The handler refers to locals of this coroutine that are destroyed before the engine, being
    // declared after it. Both the failed start and the normal path stop the engine before
    // returning; a new exit has to do the same.
    engine.setAudioLevelsHandler([&](const std::vector<float>& levels) {
        ++handouts;
        // Counting comes first, so the total printed at the end is right without --levels too.
        if (!printLevels) return;
        std::lock_guard guard(printing);
        std::printf("levels:");
        for (float level : levels) std::printf(" %.3f", level);
        std::printf("\n");
        std::fflush(stdout);
    });

    co_await engine.startRecording();
    Outcome outcome;
    // Anything but recording is a failed start. A failed state has a message to report; for
    // another state its description has to serve.
    if (engine.state().kind() != AudioEngineState::recording) {
        outcome = {1, engine.state().kind() == AudioEngineState::failed ? engine.state().message()
                                                                         : engine.state().description()};
        engine.stop();
        std::error_code ignored;
        std::filesystem::remove(settingsFile, ignored);
        co_return outcome;
    }
    // Fetched while the recording runs and kept in a local, because the first buffer's delay is
    // read from it after the engine has stopped.
    const auto gate = engine.recordingCaptureGate();
    // Going through a duration of double keeps fractions: 2.5 becomes 2500 ms in the clock's own
    // unit. The wait suspends only this coroutine, so the run loop can go on with other work.
    co_await clock->sleep(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(options.seconds)));
    std::int64_t droppedChunks = 0;
    std::int64_t droppedFrames = 0;
    // The drop counts are read before the stop, while the engine still offers its session; without
    // one they stay 0.
    if (const auto& session = engine.recordingCaptureSession()) {
        droppedChunks = session->droppedChunks();
        droppedFrames = session->droppedFrames();
    }
    // State and message are copied before the stop calls, which may change them, so a failure
    // during the recording is still known at the end.
    const bool failed = engine.state().kind() == AudioEngineState::failed;
    const std::string failure = engine.state().message();
    engine.stopCapture(true);
    engine.stop();
    // Empty when no buffer arrived. It is printed here and decides the outcome further down.
    const auto delay = gate->firstBufferDelayMilliseconds();
    if (delay) std::printf("first buffer: %lld ms\n", static_cast<long long>(*delay));
    else std::printf("first buffer: none\n");
    std::printf("level hand-outs: %ld\n", handouts.load());
    std::printf("dropped: %lld chunks (%lld frames)\n", static_cast<long long>(droppedChunks),
                static_cast<long long>(droppedFrames));
    try {
        // Opened only after the engine has stopped. The frames, rate and channels are thus read
        // back from the recording itself and not taken from the engine's counters.
        auto file = AudioFile::openForReading(engine.recordingURL());
        std::printf("file: %s\n", engine.recordingURL().c_str());
        std::printf("frames: %lld\n", static_cast<long long>(file->length()));
        std::printf("rate: %.0f\n", file->processingFormat().sampleRate);
        std::printf("channels: %u\n", file->processingFormat().channelCount);
    } catch (const std::exception& error) {
        co_return Outcome{1, std::string("The recording cannot be read: ") + error.what()};
    }
    std::error_code ignored;
    std::filesystem::remove(settingsFile, ignored);
    // The verdict comes after the printing, so the figures appear for a failed run too. The
    // engine's own failure goes first, as it says more than the absence of audio.
    if (failed) co_return Outcome{1, failure};
    if (!delay) co_return Outcome{1, "No audio arrived from the source"};
    co_return outcome;
}

} // namespace

// An option that needs a value but stands last fails its own test and falls through to the usage
// branch.
int main(int argc, char** argv) {
    const std::string help = std::string(usageText) + helpText;
    if (const auto status = voxlet::tools::answerHelpOrVersion(argc, argv, "voxlet-record", help.c_str())) return *status;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            // end must reach the end of the text, so "10s" is refused at the "s". The negated
            // comparison also refuses NaN, which a plain "<= 0" would let through, and the upper
            // bound refuses infinity.
            if (*end != '\0' || !(options.seconds > 0) || options.seconds > 3600) return usage(argv[0]);
        } else if (arg == "--source" && i + 1 < argc) {
            options.source = argv[++i];
        } else if (arg == "--no-chime") {
            options.chime = false;
        } else if (arg == "--levels") {
            options.levels = true;
        } else {
            return usage(argv[0]);
        }
    }
    // Catches a command line with no --seconds at all, where the loop above had nothing to check.
    if (!(options.seconds > 0)) return usage(argv[0]);
    auto loop = std::make_shared<RunLoop>();
    // The loop becomes the main actor before record builds the engine and its devices.
    MainActor::install(loop);
    const Outcome outcome = loop->run(record(options));
    if (outcome.status != 0) std::fprintf(stderr, "voxlet-record: %s\n", outcome.text.c_str());
    // Runs once the loop has returned, so record no longer needs the executor.
    shutdownIOExecutor();
    return outcome.status;
}
