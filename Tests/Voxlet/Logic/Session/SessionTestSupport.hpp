#pragma once

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"
#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"
#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/Dependencies/DateGeneratorKey.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/Dependencies/SessionFeedbackSoundClient.hpp"
#include "Voxlet/Logic/Dependencies/UUIDGeneratorKey.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Dependencies/VTraceCollectorKey.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"
#include "Voxlet/Logic/Session/FeedbackService.hpp"
#include "Voxlet/Logic/Session/FeedbackServiceKey.hpp"
#include "Voxlet/Logic/Session/TextExtractionClient.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/TestClock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {

using Session = AppSessionFeature;
using SessionStore = TestStore<Session::State, Session::Action>;
using namespace std::chrono_literals;

// A time well after the distant past, in whole seconds.
inline Session::Date at(double seconds) {
    return Session::Date(std::chrono::duration_cast<Session::Date::duration>(
        std::chrono::duration<double>(1'800'000'000.0 + seconds)));
}

// The session's alerts, each noted as it is asked for.
class RecordingFeedback final : public FeedbackService {
public:
    explicit RecordingFeedback(std::shared_ptr<std::vector<std::string>> calls) : calls_(std::move(calls)) {}
    void showMicrophonePermissionAlert() override { calls_->push_back("alert:microphone"); }

private:
    std::shared_ptr<std::vector<std::string>> calls_;
};

// Everything the session touches outside the store, as fakes that note each
// call, in order, in one list ("sound:error", "hud:modelBusy", ...).
struct SessionWorld {
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<Session::Date> now = std::make_shared<Session::Date>(at(0));
    std::shared_ptr<Config> config;
    std::shared_ptr<VTraceCollector> traces;
    std::shared_ptr<FeedbackService> feedback;

    // What the fakes answer.
    MicrophonePermissionStatus micStatus = MicrophonePermissionStatus::authorized;
    bool micGranted = true;
    // Asked (unlogged) only when the microphone cannot be had.
    bool soundServerUp = true;
    bool pasteResult = true;
    // Set: the paste waits this long on `clock` first (its wait for the target).
    std::optional<std::chrono::milliseconds> pasteDelay;
    bool trusted = true;
    std::optional<std::string> selection;
    // Set: extraction first waits this long on `clock` (a cancellation
    // during the wait throws, as the real capture's waits do).
    std::optional<std::chrono::milliseconds> extractionDelay;
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    RetranscriptionOutcome retranscription = RetranscriptionOutcome::of(RetranscriptionOutcome::unavailable);
    bool retranscribeThrows = false;
    std::shared_ptr<std::vector<TranscriptionRecord>> history = std::make_shared<std::vector<TranscriptionRecord>>();

    explicit SessionWorld(concurrency::Executor& main) {
        const std::string suite = "voxlet.tests.session." + UUID::random().uuidString();
        config = Config::make(SettingsStore::suite(suite), suite, /*isMockMode=*/true, /*isRunningTests=*/true);
        traces = std::make_shared<VTraceCollector>(&main);
        feedback = std::make_shared<RecordingFeedback>(calls);
    }

    void note(std::string call) const { calls->push_back(std::move(call)); }
    std::vector<std::string> take() {
        auto taken = *calls;
        calls->clear();
        return taken;
    }

    std::function<void(DependencyValues&)> prepare() {
        return [this](DependencyValues& values) {
            auto log = calls;
            HUDClient hud;
            hud.show = [log](HUDEvent event, std::optional<std::string> detail) {
                log->push_back("hud:" + std::string(event.rawValue()) + (detail ? ":" + *detail : ""));
            };
            hud.hide = [log] { log->push_back("hud.hide"); };
            hud.updateAudioLevels = [](std::vector<float>) {};
            hud.setReadingPaused = [log](bool paused) { log->push_back(paused ? "hud.paused" : "hud.resumed"); };
            hud.setReadingPlaySpeed = [log](double speed) { log->push_back(fmt::format("hud.speed:{}", speed)); };
            hud.setReadingVoiceName = [log](std::string name) { log->push_back("hud.voice:" + name); };
            values.set<HUDClient>(hud);

            SessionFeedbackSoundClient sounds;
            sounds.playError = [log]() -> concurrency::Task<void> {
                log->push_back("sound:error");
                co_return;
            };
            sounds.playSuccess = [log]() -> concurrency::Task<void> {
                log->push_back("sound:success");
                co_return;
            };
            sounds.playTimeout = [log]() -> concurrency::Task<void> {
                log->push_back("sound:timeout");
                co_return;
            };
            values.set<SessionFeedbackSoundClient>(sounds);

            ClipboardClient clipboard;
            clipboard.copyText = [log](std::string text) -> concurrency::Task<void> {
                log->push_back("copy:" + text);
                co_return;
            };
            clipboard.pasteIntoActiveField = [this, log]() -> concurrency::Task<bool> {
                log->push_back("paste");
                if (pasteDelay) co_await clock->sleep(*pasteDelay);
                co_return pasteResult;
            };
            values.set<ClipboardClient>(clipboard);

            TextExtractionClient extraction;
            extraction.isAccessibilityTrusted = [this] { return trusted; };
            extraction.requestAccessibilityPermission = [log] { log->push_back("ax.prompt"); };
            extraction.extractSelectedText =
                [this, log](std::optional<VTraceContext> context) -> concurrency::Task<std::optional<std::string>> {
                log->push_back("extract:" + (context ? context->traceID : std::string("none")));
                if (extractionDelay) co_await clock->sleep(*extractionDelay);
                co_return selection;
            };
            values.set<TextExtractionClient>(extraction);

            AudioEngineClient engine = testValue<AudioEngineClient>();
            engine.microphonePermissionStatus = [this, log]() -> concurrency::Task<MicrophonePermissionStatus> {
                log->push_back("mic.status");
                co_return micStatus;
            };
            engine.requestMicrophonePermission = [this, log]() -> concurrency::Task<bool> {
                log->push_back("mic.request");
                co_return micGranted;
            };
            engine.soundServerAvailable = [this]() -> concurrency::Task<bool> { co_return soundServerUp; };
            engine.prewarmTTS = [log] { log->push_back("prewarmTTS"); };
            // A reading lasts a minute of the test clock, unless stopped.
            engine.speak = [this, log](std::string text, std::optional<std::string> voice, std::optional<std::string>,
                                       std::optional<VTraceContext>) -> concurrency::Task<void> {
                log->push_back("speak:" + text + (voice ? "/" + *voice : ""));
                co_await clock->sleep(std::chrono::minutes(1));
            };
            engine.stop = [log] { log->push_back("engine.stop"); };
            engine.retranscribe = [this, log](RetranscriptionSource source) -> concurrency::Task<RetranscriptionOutcome> {
                log->push_back(source.kind == RetranscriptionSource::latestCapture ? "retranscribe:latest"
                                                                                   : "retranscribe:" + source.fileName);
                if (retranscribeThrows) throw std::runtime_error("engine gone");
                co_return retranscription;
            };
            values.set<AudioEngineClient>(engine);

            AudioDeviceClient devices = testValue<AudioDeviceClient>();
            devices.currentInputDeviceName = []() -> concurrency::Task<std::string> { co_return "Test Mic"; };
            values.set<AudioDeviceClient>(devices);

            DatabaseClient database = testValue<DatabaseClient>();
            auto rows = history;
            database.fetchAll = [rows]() -> concurrency::Task<std::vector<TranscriptionRecord>> { co_return *rows; };
            database.save = [rows, log](TranscriptionRecord record) -> concurrency::Task<void> {
                log->push_back("history.save:" + record.rawText);
                rows->insert(rows->begin(), record);
                co_return;
            };
            database.update = [rows, log](TranscriptionRecord record) -> concurrency::Task<void> {
                log->push_back("history.update:" + record.rawText);
                for (auto& row : *rows) {
                    if (row.id == record.id) row = record;
                }
                co_return;
            };
            values.set<DatabaseClient>(database);

            values.set<SettingsClient>(SettingsClient::live(config));
            values.set<FeedbackServiceKey>(feedback);
            auto clock = now;
            values.set<DateGeneratorKey>([clock] { return *clock; });
            values.set<UUIDGeneratorKey>(UUIDGeneratorKey::incrementing());
            values.set<VTraceCollectorKey>(traces.get());
            values.set<VLogClient>(VLogClient{[log](std::string_view message, VLogLevel level, VLogCategory) {
                if (level == VLogLevel::error) log->push_back("log.error:" + std::string(message));
            }});
        };
    }
};

// The session's own reaction, with the children left out: the tests set the
// children's states directly and see only what the session sends them.
inline Reducer<Session::State, Session::Action> sessionOnly() {
    return [](Session::State& state, const Session::Action& action) {
        return Session{}.reduceSession(state, action);
    };
}

inline Session::State readyState() {
    Session::State state;
    state.modelManager.status = ModelState::ready();
    return state;
}

inline Session::Action listen() { return Session::view(Session::View::ListenTriggered{}); }
inline Session::Action readSelection() { return Session::view(Session::View::ReadSelectionTriggered{}); }
inline Session::Action readText(std::string text) {
    return Session::view(Session::View::ReadExplicitTextTriggered{std::move(text)});
}
inline Session::Action child(AudioEngineFeature::Action action) { return Session::audioEngine(std::move(action)); }
inline Session::Action childView(AudioEngineFeature::ViewAction action) {
    return child(AudioEngineFeature::view(std::move(action)));
}
inline Session::Action previewReport(std::optional<std::string> voice, bool playing) {
    return Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{std::move(voice), playing});
}

} // namespace voxlet::app::test
