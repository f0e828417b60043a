// The live object graph of the program on a private desktop, as its
// composition root builds it: the session feature with the live clients, the
// live hot-key registration and the real engines. Shared by the journey
// tests and the session benchmarks, which drive it with xdotool, paplay and
// the small Qt window voxlet-test-window.
#pragma once

#include "Voxlet/App/AppCompositionRoot.hpp"
#include "../Desktop/HotKeyTestSupport.hpp"
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Desktop/AccessibilityExtractionService.hpp"
#include "Voxlet/Desktop/AtspiAccessibilityClient.hpp"
#include "Voxlet/Desktop/ClipboardService.hpp"
#include "Voxlet/Desktop/X11/DesktopApplications.hpp"
#include "Voxlet/Desktop/DesktopWorkspace.hpp"
#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"
#include "Voxlet/Desktop/X11/QtPasteboard.hpp"
#include "Voxlet/Desktop/X11/SystemEventPoster.hpp"
#include "Voxlet/Desktop/TextExtractionService.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"
#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"
#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/Dependencies/DateGeneratorKey.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Dependencies/SessionFeedbackSoundClient.hpp"
#include "Voxlet/Logic/Dependencies/UUIDGeneratorKey.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Dependencies/VTraceCollectorKey.hpp"
#include "Voxlet/Logic/HUD/LoggingHUDService.hpp"
#include "Voxlet/Logic/Lifecycle/AudioSessionClient.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"
#include "Voxlet/Logic/Session/FeedbackService.hpp"
#include "Voxlet/Logic/Session/FeedbackServiceKey.hpp"
#include "Voxlet/Logic/Session/TextExtractionClient.hpp"
#include "Voxlet/UI/HUD/HUDService.hpp"

#include "VoxletCore/Audio/AudioDeviceManager.hpp"
#include "VoxletCore/Audio/AudioPlayerNode.hpp"
#include "VoxletCore/Audio/PulseAudioHardwareProvider.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"
#include "VoxletCore/Recognition/ParakeetFixtures.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"
#include "VoxletCore/Synthesis/SynthesisModelFolder.hpp"
#include "VoxletCore/Synthesis/TextToSpeech.hpp"
#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"
#include "Support/VirtualDesktop.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <functional>
#include <optional>

namespace voxlet::app::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voxlet::test::TestProcess;

// The known transcript of the Parakeet fixture models for the classes
// 1, 2, 3, 4 ("\u2581Hel", "lo", "\u2581world", ".").
inline constexpr const char* knownTranscript = "Hello world.";

// One desktop, one sound server and one application object for the whole
// executable, made before any thread starts.
struct JourneyDesktop {
    // Without `accessibilityBus` the desktop has none and cannot start one.
    void setUp(const char* programName, bool accessibilityBus = true) {
        voxlet::test::VirtualDesktop::Options options;
        options.accessibilityBus = accessibilityBus;
        options.activatableServices = accessibilityBus;
        desktop = std::make_unique<voxlet::test::VirtualDesktop>(options);
        pulse = std::make_unique<voxlet::test::PulseServer>();
        static int argc = 1;
        static std::string name;
        name = programName;
        static char* argv[] = {name.data(), nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    }
    void tearDown() {
        application.reset();
        pulse.reset();
        desktop.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
    std::unique_ptr<voxlet::test::PulseServer> pulse;
    std::unique_ptr<QApplication> application;
};

// Runs the event loop until `done` or the time-out.
inline bool pump(std::chrono::milliseconds timeout, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs a program to its end while the event loop serves (it may ask us for
// the clipboard); its standard output.
inline std::string runTool(std::vector<std::string> argv) {
    TestProcess tool(std::move(argv));
    pump(20s, [&] { return !tool.running(); });
    tool.wait(1s);
    auto out = tool.output();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Speech the fixture models know: silence, the classes of the known
// transcript one 0.1 s frame each (raised-cosine steps between neighbours
// one class apart, so a frame read anywhere in its span gives its class
// whatever the offset between playback and capture), then a fast smooth
// fall to a negative peak that sets the engine's peak gain (a negative
// sample reads as the blank class) and silence.
inline fs::path writeKnownSpeech(const fs::path& path) {
    constexpr int rate = 16000;
    constexpr int frame = rate / 10;
    std::vector<float> samples(static_cast<std::size_t>(rate * 0.6), 0.0F); // 0.6 s of silence
    const std::vector<float> levels{0.1F, 0.2F, 0.3F, 0.4F};
    const std::size_t first = samples.size();
    samples.resize(first + levels.size() * frame, 0.0F);
    const auto levelAt = [&](long index) {
        return index < 0 || index >= static_cast<long>(levels.size()) ? 0.0F : levels[static_cast<std::size_t>(index)];
    };
    for (std::size_t i = 0; i < levels.size() * frame; ++i) {
        const double position = static_cast<double>(i) / frame;
        const long index = static_cast<long>(position);
        const double fraction = position - static_cast<double>(index);
        double value = levelAt(index);
        if (fraction < 0.25) {
            const double u = (fraction + 0.25) / 0.5;
            value = levelAt(index - 1) + (value - levelAt(index - 1)) * (1 - std::cos(M_PI * u)) / 2;
        } else if (fraction > 0.75 && index + 1 < static_cast<long>(levels.size())) {
            const double u = (fraction - 0.75) / 0.5;
            value = value + (levelAt(index + 1) - value) * (1 - std::cos(M_PI * u)) / 2;
        }
        samples[first + i] = static_cast<float>(value);
    }
    // From the last level down to the peak in 2 ms, back to silence in 0.2 s.
    const float last = levels.back();
    const int fall = rate / 500;
    for (int i = 1; i <= fall; ++i) {
        const double u = static_cast<double>(i) / fall;
        samples.push_back(static_cast<float>(last + (-0.95 - last) * (1 - std::cos(M_PI * u)) / 2));
    }
    const int rise = rate / 5;
    for (int i = 1; i <= rise; ++i) {
        const double u = static_cast<double>(i) / rise;
        samples.push_back(static_cast<float>(-0.95 + 0.95 * (1 - std::cos(M_PI * u)) / 2));
    }
    samples.resize(samples.size() + rate / 2, 0.0F);
    voxlet::test::writeSoundFile(path, samples, rate, 1);
    return path;
}

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A logger that keeps the lines as "LEVEL message" (the HUD's logging
// stand-in reports its notices through it).
struct KeptLog {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

    VLogClient client() const {
        auto m = mutex;
        auto kept = lines;
        return VLogClient{[m, kept](std::string_view message, VLogLevel level, VLogCategory) {
            std::lock_guard lock(*m);
            kept->push_back(std::string(level.rawValue()) + " " + std::string(message));
        }};
    }
    bool contains(const std::string& line) const {
        std::lock_guard lock(*mutex);
        return std::find(lines->begin(), lines->end(), line) != lines->end();
    }
    std::string all() const {
        std::string text;
        {
            std::lock_guard lock(*mutex);
            for (const auto& line : *lines) text += line + "\n";
        }
        VLog::shared()->flush();
        std::ifstream core(folder / "app.log");
        std::string line;
        while (std::getline(core, line)) {
            if (line.find("AudioEngine") != std::string::npos || line.find("TextToSpeech") != std::string::npos ||
                line.find("ERROR") != std::string::npos || line.find("WARN") != std::string::npos) {
                text += "core: " + line + "\n";
            }
        }
        return text;
    }
    fs::path folder; // the core's log folder
};

// Waits for the other application to say it is ready and focuses its
// window; where "ready " stands in its output (npos when it never came).
inline std::string::size_type focusWhenReady(TestProcess& window) {
    pump(20s, [&] { return window.output().find("ready ") != std::string::npos || !window.running(); });
    const auto output = window.output();
    const auto at = output.find("ready ");
    if (at != std::string::npos) {
        runTool({"xdotool", "windowfocus", "--sync", output.substr(at + 6, output.find('\n', at) - at - 6)});
    }
    return at;
}

// The live object graph of the program, built by its composition root over
// the test's settings, models and logger, with the session feature's store.
class SessionJourneyHarness {
public:
    // Builds the graph and registers the hot keys; the model state becomes
    // ready shortly after (see `isModelReady`).
    void compose() {
        folder = voxlet::test::freshFolder("journey");
        // The core's own lines, for the failure messages.
        VLog::updateDirectory(folder / "logs");
        VLog::shared()->setDefaults([] { return true; });
        audioOutputs();
        modelsRoot = voxlet::test::parakeetModelsRoot({}, "journey-models");
        writeText(modelsRoot / "models/supertonic/voice_styles/T1.json", "{}");
        voiceIndex = folder / "Voices.json";
        writeText(voiceIndex, R"([{"name": "T1"}])");

        settings = SettingsStore::open(folder / "settings.json");
        log.folder = folder / "logs";
        config = Config::make(settings, std::nullopt, true, /*isRunningTests=*/true);
        config->environmentProvider["TEST_MODELS_DIR"] = modelsRoot.string();
        config->setTemporaryDirectory(folder / "tmp");
        fs::create_directories(folder / "tmp");
        config->selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
        config->enableHistory = true;
        config->hasCompletedSetup = true;

        clock = std::make_shared<concurrency::ContinuousClock>();
        // The overlay the composition root makes itself, or the logging
        // stand-in whose notices the tests read in the log.
        if (!realOverlay) hud = std::make_shared<LoggingHUDService>(log.client());

        // The program's object graph, over this test's settings, models,
        // logger and HUD.
        AppCompositionRoot::Options options;
        options.historyDatabasePath = (folder / "history.db").string();
        options.config = config;
        options.vlog = log.client();
        if (hud) options.hudService = hud;
        options.modelsDir = modelsRoot;
        options.voiceIndexURL = voiceIndex;
        options.enableNetworkMonitoring = false;
        instances = AppCompositionRoot::makeLive(options);
        overlay = std::dynamic_pointer_cast<HUDService>(instances->hudService);
        database = instances->databaseManager;
        modelManager = instances->modelManager;
        deviceManager = instances->audioDeviceManager;
        engine = instances->audioEngine;
        feedback = instances->feedbackService;
        audioSession = instances->audioSession;
        registrar = instances->hotKeys;

        auto wire = [this](DependencyValues& values) {
            values.set<VLogClient>(log.client());
            AppCompositionRoot::wireLiveClients(*instances, values);
            values.set<SettingsClient>(SettingsClient::live(config));
            values.set<FeedbackServiceKey>(feedback);
            values.set<ContinuousClockKey>(clock);
            if (rewire) rewire(values);
        };
        store = std::make_unique<Store<AppSessionFeature::State, AppSessionFeature::Action>>(
            AppSessionFeature::State{}, AppSessionFeature::body(), wire);

        // What the lifecycle does once at start: follow the engine's status
        // and the model state, then register the hot keys.
        store->send(AppSessionFeature::audioEngine(AudioEngineFeature::internal(AudioEngineFeature::Internal::Task{})));
        store->send(AppSessionFeature::modelManager(
            ModelManagerFeature::Internal{ModelManagerFeature::StartObservationStreams{}}));
        // The media keys: both pause keys toggle the reading.
        spawnOnMain(audioSession.setupRemoteCommands());
        mediaKeys = concurrency::spawn(concurrency::MainActor::executor(), [this]() -> concurrency::Task<void> {
            auto events = audioSession.mediaPauseEvents();
            while (co_await events.next()) {
                store->send(AppSessionFeature::audioEngine(
                    AudioEngineFeature::view(AudioEngineFeature::View::TogglePauseTriggered{})));
            }
        });
        test::installHotKeys(*registrar, [this](AppShortcutEvent event) {
            if (event == AppShortcutEvent::listen) {
                store->send(AppSessionFeature::view(AppSessionFeature::View::ListenTriggered{}));
            } else if (event == AppShortcutEvent::readSelection) {
                store->send(AppSessionFeature::view(AppSessionFeature::View::ReadSelectionTriggered{}));
            }
        });
    }

    bool isModelReady() const { return store->state().modelManager.status == ModelState::ready(); }

    void decompose() {
        registrar.reset();
        mediaKeys.cancel();
        store.reset();
        if (engine) engine->stop();
        pump(500ms);
        if (modelManager) modelManager->shutdown();
        instances.reset();
        overlay.reset();
        latencyKeeper.reset();
    }

    // The null sink plays what paplay sends and its monitor is the default
    // source; the feedback sounds go to a second null sink, so the chimes
    // stay out of the recording.
    void audioOutputs() {
        runTool({"pactl", "load-module", "module-null-sink", "sink_name=chimes"});
        runTool({"pactl", "set-default-sink", "chimes"});
        voxlet::test::PulseServer::useWhatIsPlayedAsMicrophone();
        // The null sink renders in blocks of its requested latency, 2 s while
        // nobody asks for less: a low-latency reader keeps it at 20 ms.
        latencyKeeper = std::make_unique<TestProcess>(std::vector<std::string>{
            "parec", "--latency-msec=20", "--raw", "--device=" + std::string(voxlet::test::PulseServer::sinkMonitorName),
            "/dev/null"});
        pump(2200ms);
    }

    void spawnOnMain(concurrency::Task<void> task) {
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), [&task]() { return std::move(task); });
        pump(10s, [&] { return handle.isDone(); });
        handle.get();
    }

    // The synthesiser's tiny models (Tools/fixtures) and voice T1: every
    // sample they make is the step count, 8, for 0.05 s per token at speed 1.
    void installSynthesisModels() {
        voxlet::test::tinySynthesisModels(modelsRoot);
        config->selectedVoiceID = std::string("T1");
        // What is read goes to the null sink whose monitor the test records.
        runTool({"pactl", "set-default-sink", voxlet::test::PulseServer::sinkName});
    }

    // The other application with `text` selected, readable through AT-SPI
    // (not yet focused).
    std::unique_ptr<TestProcess> selectedTextWindowProcess(const std::string& text) {
        TestProcess::Options options;
        options.environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        return std::make_unique<TestProcess>(
            std::vector<std::string>{voxlet::test::env("VOXLET_TEST_WINDOW"), "--text", text, "--select"}, options);
    }

    bool isSpeaking() const { return store->state().audioEngine.status == AudioEngineState::speaking; }

    // Notes, from the player's render tap, when the reading's first real
    // sample goes to the sound server (the fixture models make every sample
    // 8; the preroll is silent). `speaking` starts before the first chunk is
    // synthesised, which takes longer on a busy machine.
    class FirstSoundWatch {
    public:
        explicit FirstSoundWatch(AudioEngine& engine)
            : player_(dynamic_cast<AudioPlayerNode*>(&inside(engine).playerNode())) {
            if (!player_) return;
            player_->setRenderTap([seen = seen_](const float* interleaved, std::uint32_t frames, std::uint32_t channels) {
                if (seen->load()) return;
                for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * channels; ++i) {
                    if (std::fabs(interleaved[i]) > 0.5F) {
                        seen->store(true);
                        return;
                    }
                }
            });
        }
        ~FirstSoundWatch() {
            if (player_) player_->setRenderTap(nullptr);
        }
        FirstSoundWatch(const FirstSoundWatch&) = delete;
        FirstSoundWatch& operator=(const FirstSoundWatch&) = delete;
        bool canWatch() const { return player_ != nullptr; }
        bool seen() const { return seen_->load(); }

    private:
        AudioPlayerNode* player_;
        std::shared_ptr<std::atomic<bool>> seen_ = std::make_shared<std::atomic<bool>>(false);
    };

    bool isRecording() const { return store->state().audioEngine.status == AudioEngineState::recording; }

    std::vector<TranscriptionRecord> history() {
        auto fetch = [this]() -> concurrency::Task<std::vector<TranscriptionRecord>> {
            co_return co_await database->fetchAll();
        };
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), fetch);
        pump(10s, [&] { return handle.isDone(); });
        return handle.get();
    }

    fs::path folder, modelsRoot, voiceIndex;
    std::unique_ptr<TestProcess> latencyKeeper;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Config> config;
    std::shared_ptr<concurrency::ContinuousClock> clock;
    std::shared_ptr<DatabaseManager> database;
    std::shared_ptr<ModelManager> modelManager;
    std::shared_ptr<AudioDeviceManager> deviceManager;
    std::shared_ptr<AudioEngine> engine;
    std::shared_ptr<FeedbackService> feedback;
    std::shared_ptr<LoggingHUDService> hud;
    // Set before compose(): the composition root's own overlay instead of
    // the logging stand-in, then held here.
    bool realOverlay = false;
    std::shared_ptr<HUDService> overlay;
    // Set before compose(): replaces live clients after the root wired them.
    std::function<void(DependencyValues&)> rewire;
    std::optional<AppCompositionRoot::Instances> instances;
    KeptLog log;
    std::unique_ptr<Store<AppSessionFeature::State, AppSessionFeature::Action>> store;
    std::shared_ptr<HotKeyRegistrar> registrar;
    AudioSessionClient audioSession;
    concurrency::TaskHandle<void> mediaKeys;
};

} // namespace voxlet::app::test
