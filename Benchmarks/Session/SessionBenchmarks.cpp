// Listen and Read from the hot keys, timed end to end on the same live graph
// the journey tests compose, each beside the figure it is built on, measured
// in the same run. The tool starts its own private X11 desktop (with an
// accessibility bus) and PulseAudio server, so it needs neither
// scripts/with-desktop.sh nor scripts/pulse-server.sh. Run from the release
// build:
//
//   Tests/Support/run-isolated.sh build/release/bin/SessionBenchmarks [--rounds N]
//
//   hot key to first buffer
//       `xdotool key super+5` to the first buffer at the capture gate,
//       beside a bare `startRecording` to its first buffer on an engine of
//       its own (target: at most 10 ms above); also from the key's release
//       as the program's X connection hands it over (the hot keys act on
//       the release, which xdotool sends only after its own start and hold)
//   Listen stop to text pasted
//       the release of the second `xdotool key super+5` (the hot keys act on
//       the release), as the program's X connection hands it over, to the
//       transcript in the test window's line edit, beside the sum the flow
//       imposes: the recognition engine's own time on the same recording,
//       the stop chime's length, the 100 ms after it and the 50 ms paste
//       wait (target: at most 30 ms above); also from starting xdotool,
//       which first connects and holds the keys down for its own delay
//   Read hot key to first sample
//       `xdotool key super+6` over a selection read through AT-SPI to the
//       first sample of the reading handed to the playback stream, beside
//       the engine's own `speak` to its first sample (target: at most 50 ms
//       above)
//
// Each figure is the median over N rounds (one warm-up round first, not
// counted) with the spread as [min, max]. Times include starting xdotool,
// except the Listen stop's, which starts at the key's release.
// The core's constants come before Qt, whose `signals` macro they would trip.
#include "VoxletCore/Audio/AudioPlayerNode.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Recognition/TranscriptionRequest.hpp"

#include <fmt/format.h>

#include "SessionJourneyHarness.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <sndfile.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace voxlet::app::test {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    std::vector<double> values;
    int missed = 0;

    void add(std::optional<double> value) {
        if (value) {
            values.push_back(*value);
        } else {
            ++missed;
        }
    }
    double median() const {
        if (values.empty()) return std::nan("");
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    std::string describe() const {
        if (values.empty()) return "no figure";
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        std::string text = fmt::format("{:7.1f} ms [{:.1f}, {:.1f}]", median(), *low, *high);
        if (missed) text += fmt::format(" ({} missed)", missed);
        return text;
    }
};

// Seconds of a sound file, 0 when it does not open.
double soundLength(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return 0;
    sf_close(sound);
    return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The moment the program's own X connection hands it each key release: the
// hot keys act on the release of their key, so a stop begins there, not when
// xdotool starts (which first connects and then holds the keys down for its
// own delay). Installed after the program's filter, it sees each event first.
class KeyReleaseStamp : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) == XCB_KEY_RELEASE) last_ = Clock::now();
        return false;
    }
    std::optional<Clock::time_point> since(Clock::time_point start) const {
        if (!last_ || *last_ < start) return std::nullopt;
        return last_;
    }

private:
    std::optional<Clock::time_point> last_;
};

class SessionBenchmark : public SessionJourneyHarness {
public:
    explicit SessionBenchmark(int rounds) : rounds_(rounds) {}

    int run() {
        compose();
        if (!pump(20s, [this] { return isModelReady(); })) {
            std::fprintf(stderr, "the models never became ready\n%s", log.all().c_str());
            return 1;
        }
        listen();
        read();
        decompose();
        return 0;
    }

private:
    // Polls `done` from the event loop while `argv` runs; the time from its
    // start to the first poll that saw `done`.
    std::optional<double> timeTool(std::vector<std::string> argv, const std::function<bool()>& done,
                                   std::chrono::milliseconds timeout) {
        const auto start = Clock::now();
        TestProcess tool(std::move(argv));
        std::optional<double> elapsed;
        pump(timeout, [&] {
            if (done()) {
                elapsed = milliseconds(Clock::now() - start);
                return true;
            }
            return false;
        });
        pump(5s, [&] { return !tool.running(); });
        return elapsed;
    }

    // The bare figure: `startRecording` on an engine of its own to the first
    // buffer at its gate, as the capture benchmark measures it.
    std::optional<double> bareFirstBuffer() {
        auto bareConfig = Config::make(SettingsStore::open(folder / "bare-settings.json"), std::nullopt, true,
                                       voxlet::Constants::App::isRunningTests());
        bareConfig->setTemporaryDirectory(folder / "bare");
        fs::create_directories(folder / "bare");
        bareConfig->enableSoundFeedback = false;
        AudioEngine bare(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, bareConfig,
                         std::make_shared<concurrency::ContinuousClock>(), AudioNowPlayingHandling::noop(), nullptr);
        const auto start = Clock::now();
        auto begin = [&] { return bare.startRecording(); };
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), begin);
        pump(10s, [&] { return handle.isDone(); });
        std::optional<double> elapsed;
        if (bare.recordingCaptureGate()->hasSeenFirstBuffer()) elapsed = milliseconds(Clock::now() - start);
        bare.stop();
        pump(200ms);
        return elapsed;
    }

    // The recognition engine alone on a recording, warm.
    std::optional<double> recognitionTime(ParakeetOnnxEngine& recognizer, const fs::path& recording) {
        TranscriptionRequest request;
        request.recordingURL = recording;
        request.languageCode = "auto";
        request.modelsDir = modelsRoot;
        request.audioDuration = inside(*engine).getAudioDuration(recording);
        request.selectedTranscriptionEngine = "parakeet";
        const auto start = Clock::now();
        auto transcribe = [&] { return recognizer.transcribe(request); };
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), transcribe);
        if (!pump(30s, [&] { return handle.isDone(); })) return std::nullopt;
        const double elapsed = milliseconds(Clock::now() - start);
        try {
            if (handle.get() != knownTranscript) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return elapsed;
    }

    void listen() {
        auto window = std::make_unique<TestProcess>(std::vector<std::string>{voxlet::test::env("VOXLET_TEST_WINDOW")});
        if (focusWhenReady(*window) == std::string::npos) {
            std::printf("Listen: the test window never showed\n");
            return;
        }
        const auto speech = writeKnownSpeech(folder / "speech.wav");
        ParakeetOnnxEngine recognizer(modelsRoot);
        KeyReleaseStamp keyUp;
        QCoreApplication::instance()->installNativeEventFilter(&keyUp);
        Figures hotKey, hotKeyFromRelease, bare, stopToPaste, keyUpToPaste, toolToKeyUp, recognition, toStop,
            stopToIdle, idleToPaste, xdotoolAlone;
        for (int round = 0; round <= rounds_; ++round) {
            const bool counted = round > 0;
            const auto startPressed = Clock::now();
            const auto firstBuffer = timeTool(
                {"xdotool", "key", "super+5"}, [&] {
                    // Each recording may bring a gate of its own.
                    const auto& gate = engine->recordingCaptureGate();
                    return gate && !gate->isFinished() && gate->hasSeenFirstBuffer();
                }, 10s);
            const auto startReleased = keyUp.since(startPressed);
            pump(10s, [this] { return isRecording(); });
            pump(300ms);
            TestProcess player({"paplay", "--device=" + std::string(voxlet::test::PulseServer::sinkName), speech.string()});
            pump(20s, [&] { return !player.running(); });
            pump(300ms);
            const auto before = occurrences(window->output(), knownTranscript);
            // Where the time goes: the engine's status as the store sees it,
            // to the first poll that saw it leave recording and then fall idle.
            const auto pressed = Clock::now();
            std::optional<Clock::time_point> leftRecording, fellIdle, released;
            const auto pasted = timeTool(
                {"xdotool", "key", "super+5"},
                [&] {
                    const auto status = store->state().audioEngine.status;
                    if (!leftRecording && status != AudioEngineState::recording) {
                        leftRecording = Clock::now();
                        released = keyUp.since(pressed);
                    }
                    if (leftRecording && !fellIdle && status == AudioEngineState::idle) fellIdle = Clock::now();
                    return occurrences(window->output(), knownTranscript) > before;
                },
                30s);
            const auto pastedAt = Clock::now();
            // The recording stays in place until the next one starts.
            const auto kept = folder / fmt::format("recording-{}.wav", round);
            std::error_code error;
            fs::copy_file(engine->recordingURL(), kept, fs::copy_options::overwrite_existing, error);
            pump(1s, [this] { return store->state().audioEngine.status == AudioEngineState::idle; });
            pump(700ms); // past the repeat guard
            const auto own = error ? std::nullopt : recognitionTime(recognizer, kept);
            const auto bareFigure = bareFirstBuffer();
            // What starting xdotool and its round trip to the X server cost
            // alone, with no key and nothing bound.
            const auto toolStart = Clock::now();
            runTool({"xdotool", "getmouselocation"});
            const double toolAlone = milliseconds(Clock::now() - toolStart);
            if (!counted) continue;
            hotKey.add(firstBuffer);
            if (firstBuffer && startReleased) {
                hotKeyFromRelease.add(*firstBuffer - milliseconds(*startReleased - startPressed));
            }
            stopToPaste.add(pasted);
            if (released) {
                toolToKeyUp.add(milliseconds(*released - pressed));
                if (pasted) keyUpToPaste.add(milliseconds(pastedAt - *released));
            }
            if (leftRecording && fellIdle && released) {
                toStop.add(milliseconds(*leftRecording - *released));
                stopToIdle.add(milliseconds(*fellIdle - *leftRecording));
                if (pasted) idleToPaste.add(milliseconds(pastedAt - *fellIdle));
            }
            recognition.add(own);
            bare.add(bareFigure);
            xdotoolAlone.add(toolAlone);
        }
        QCoreApplication::instance()->removeNativeEventFilter(&keyUp);
        const double chime = soundLength(MainBundle::resourceDirectory() /
                                         (std::string(Constants::Sounds::stopRecording) + ".wav"));
        const double imposed = recognition.median() + chime * 1000 + 100 + 50;
        std::printf("%d rounds, median [min, max]; sound feedback %s\n", rounds_,
                    config->enableSoundFeedback.get() ? "on" : "off");
        std::printf("hot key to first buffer      %s   bare startRecording %s   above: %+.1f ms (target <= 10)\n",
                    hotKey.describe().c_str(), bare.describe().c_str(), hotKey.median() - bare.median());
        std::printf("  from the key's release, as the program receives it %s   above: %+.1f ms\n",
                    hotKeyFromRelease.describe().c_str(), hotKeyFromRelease.median() - bare.median());
        std::printf("  xdotool getmouselocation alone, start to exit %s\n", xdotoolAlone.describe().c_str());
        std::printf("Listen stop to text pasted   %s   imposed %.1f ms (recognition %s + stop chime %.1f ms + 100 + "
                    "50)   above: %+.1f ms (target <= 30)\n",
                    keyUpToPaste.describe().c_str(), imposed, recognition.describe().c_str(), chime * 1000,
                    keyUpToPaste.median() - imposed);
        std::printf("  from the key's release, as the program receives it; from starting xdotool %s (%+.1f ms), of "
                    "which xdotool to the release %s\n",
                    stopToPaste.describe().c_str(), stopToPaste.median() - imposed, toolToKeyUp.describe().c_str());
        std::printf("  of which: release to the store leaving recording %s, then to idle (chime, pause, recognition) "
                    "%s, then to the text in the window (paste wait, paste) %s\n",
                    toStop.describe().c_str(), stopToIdle.describe().c_str(), idleToPaste.describe().c_str());
        std::fflush(stdout);
        if (hotKey.values.empty() || keyUpToPaste.values.empty()) std::printf("%s", log.all().c_str());
    }

    void read() {
        installSynthesisModels();
        const std::string text = "This sentence is read aloud.";
        auto window = selectedTextWindowProcess(text);
        if (focusWhenReady(*window) == std::string::npos) {
            std::printf("Read: the test window never showed\n");
            return;
        }
        pump(1500ms); // the window registers on the accessibility bus
        auto* player = dynamic_cast<AudioPlayerNode*>(&inside(*engine).playerNode());
        if (!player) {
            std::printf("Read: the engine's player has no render tap\n");
            return;
        }
        // The first sample of the reading, past the silent preroll: the
        // fixture models make every sample 8.
        std::atomic<bool> armed{false};
        std::atomic<Clock::rep> firstHeard{0};
        player->setRenderTap([&](const float* interleaved, std::uint32_t frames, std::uint32_t channels) {
            if (!armed.load()) return;
            for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * channels; ++i) {
                if (std::fabs(interleaved[i]) > 0.5F) {
                    firstHeard.store(Clock::now().time_since_epoch().count());
                    armed.store(false);
                    return;
                }
            }
        });
        const auto sinceStart = [&](Clock::time_point start) -> std::optional<double> {
            if (firstHeard.load() == 0) return std::nullopt;
            return milliseconds(Clock::time_point(Clock::duration(firstHeard.load())) - start);
        };
        Figures hotKey, own;
        for (int round = 0; round <= rounds_; ++round) {
            const bool counted = round > 0;
            firstHeard.store(0);
            armed.store(true);
            const auto start = Clock::now();
            timeTool({"xdotool", "key", "super+6"}, [&] { return firstHeard.load() != 0; }, 30s);
            const auto viaHotKey = sinceStart(start);
            pump(30s, [this] { return isSpeaking(); });
            pump(30s, [this] { return !isSpeaking(); });
            pump(700ms);

            firstHeard.store(0);
            armed.store(true);
            const auto ownStart = Clock::now();
            auto speak = [&] { return engine->speak(text, "T1", std::string("en"), std::nullopt); };
            auto handle = concurrency::spawn(concurrency::MainActor::executor(), speak);
            pump(30s, [&] { return firstHeard.load() != 0 || handle.isDone(); });
            const auto bare = sinceStart(ownStart);
            engine->stop();
            pump(10s, [&] { return handle.isDone(); });
            pump(700ms);
            if (!counted) continue;
            hotKey.add(viaHotKey);
            own.add(bare);
        }
        armed.store(false);
        player->setRenderTap(nullptr);
        std::printf("Read hot key to first sample %s   engine's own speak %s   above: %+.1f ms (target <= 50)\n",
                    hotKey.describe().c_str(), own.describe().c_str(), hotKey.median() - own.median());
        std::fflush(stdout);
        if (hotKey.values.empty()) std::printf("%s", log.all().c_str());
    }

    int rounds_;
};

} // namespace
} // namespace voxlet::app::test

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    int rounds = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    // What CTest gives the journey tests, when not already set.
    ::setenv("IS_RUNNING_TESTS", "true", 0);
    ::setenv("VOXLET_SOURCE_DIR", VOXLET_BENCH_SOURCE_DIR, 0);
    ::setenv("VOXLET_BUILD_DIR", VOXLET_BENCH_BUILD_DIR, 0);
    ::setenv("VOXLET_DEPS", VOXLET_BENCH_DEPS, 0);
    ::setenv("VOXLET_TEST_DATA", VOXLET_BENCH_TEST_DATA, 0);
    ::setenv("VOXLET_TEST_WINDOW", VOXLET_BENCH_TEST_WINDOW, 0);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!std::getenv("VOXLET_TEST_ROOT")) {
        char root[] = "/tmp/voxlet-bench.XXXXXX";
        if (::mkdtemp(root)) ::setenv("VOXLET_TEST_ROOT", root, 1);
    }
    voxlet::app::test::JourneyDesktop desktop;
    desktop.setUp("SessionBenchmarks");
    int status = 0;
    {
        voxlet::app::test::SessionBenchmark benchmark(rounds);
        status = benchmark.run();
    }
    voxlet::app::test::pump(500ms);
    desktop.tearDown();
    return status;
}
