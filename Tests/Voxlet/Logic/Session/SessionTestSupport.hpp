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
Session::Date at(double seconds);

// The session's alerts, each noted as it is asked for.
class RecordingFeedback final : public FeedbackService {
public:
    explicit RecordingFeedback(std::shared_ptr<std::vector<std::string>> calls) : calls_(std::move(calls)) {}
    void showMicrophonePermissionAlert() override;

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
    // What the extraction says about a copy fallback it did not use.
    std::optional<std::string> captureNotice;
    // Set: extraction first waits this long on `clock` (a cancellation
    // during the wait throws, as the real capture's waits do).
    std::optional<std::chrono::milliseconds> extractionDelay;
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    RetranscriptionOutcome retranscription = RetranscriptionOutcome::of(RetranscriptionOutcome::unavailable);
    bool retranscribeThrows = false;
    std::shared_ptr<std::vector<TranscriptionRecord>> history = std::make_shared<std::vector<TranscriptionRecord>>();

    explicit SessionWorld(concurrency::Executor& main);

    void note(std::string call) const;
    // The calls noted since the last take, and forgets them.
    std::vector<std::string> take();

    // Sets every client the session calls to this world's fakes.
    std::function<void(DependencyValues&)> prepare();
};

// The session's own reaction, with the children left out: the tests set the
// children's states directly and see only what the session sends them.
Reducer<Session::State, Session::Action> sessionOnly();

// Models ready, nothing else changed.
Session::State readyState();

Session::Action listen();
Session::Action readSelection();
Session::Action readText(std::string text);
Session::Action child(AudioEngineFeature::Action action);
Session::Action childView(AudioEngineFeature::ViewAction action);
Session::Action previewReport(std::optional<std::string> voice, bool playing);

} // namespace voxlet::app::test
