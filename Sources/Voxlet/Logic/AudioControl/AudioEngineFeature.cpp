#include "Voxlet/Logic/AudioControl/AudioEngineFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"
#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/Dependencies/SessionFeedbackSoundClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include "VoxletCore/Extensions/DoubleFormatting.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/WhitespaceTrimming.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/HUDEvent.hpp"
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"
#include "VoxletCore/Models/VoiceCatalog.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/Task.hpp"

#include <chrono>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::app {

namespace {

using Feature = AudioEngineFeature;
using Action = Feature::Action;
using FX = Effect<Action>;
using ID = Feature::CancelID;
using View = Feature::View;
using Delegate = Feature::Delegate;
using Internal = Feature::Internal;
using concurrency::Task;

constexpr const char* prefix = "AudioEngineFeature: ";

std::string line(const std::string& message) {
    return prefix + message;
}

FX cancelAll(std::initializer_list<ID> ids) {
    std::vector<FX> effects;
    effects.reserve(ids.size());
    for (ID id : ids) {
        effects.push_back(FX::cancel(id));
    }
    return FX::merge(std::move(effects));
}

bool isRecordingOrTranscribing(const AudioEngineState& status) {
    return status.kind() == AudioEngineState::recording || status.kind() == AudioEngineState::transcribing;
}

// The name the HUD shows for a reading: the voice's persona, else "Reading".
std::string voiceName(const std::optional<std::string>& voiceID, const SettingsClient& settings) {
    if (voiceID) {
        return VoiceCatalog::hudName(std::string_view(*voiceID));
    }
    return VoiceCatalog::hudName(std::string_view(settings.snapshot().selectedVoiceID));
}

// What a transcription effect ends with: the engine's result, or the
// description of what it threw. A cancellation propagates.
struct TranscriptionAttempt {
    std::optional<AudioEngineClient::Transcription> result;
    std::string failure;
};

Task<TranscriptionAttempt> attemptTranscription(AudioEngineClient engine, std::optional<VTraceContext> context) {
    TranscriptionAttempt attempt;
    try {
        auto transcribing = engine.stopRecordingAndTranscribe(std::move(context));
        attempt.result = co_await std::move(transcribing);
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (...) {
        attempt.failure = errorDescription(std::current_exception());
    }
    co_return attempt;
}

// The end of either transcription effect: a failure is logged and shown; a
// result (unless the effect was cancelled meanwhile) goes to the parent,
// followed by a teardown request.
void conclude(const Send<Action>& send, const VLogClient& vlog, TranscriptionAttempt attempt,
              const std::string& failedLine, const std::string& finishedLine) {
    if (!attempt.result) {
        vlog.error(line(failedLine + attempt.failure));
        send(Feature::internal(Internal::Failure{attempt.failure}));
        return;
    }
    if (concurrency::isCancelled()) return;
    vlog.debug(line(finishedLine));
    send(Feature::delegate(
        Delegate::TranscriptionResult{std::move(attempt.result->first), std::move(attempt.result->second)}));
    send(Feature::internal(Internal::ReclaimHardware{}));
}

// ---- Effects of the recording side.

FX stopAndTranscribe(std::optional<VTraceContext> context) {
    auto engine = dependency<AudioEngineClient>();
    auto vlog = dependency<VLogClient>();
    return FX::run([engine, vlog, context](Send<Action> send) -> Task<void> {
               auto attempting = attemptTranscription(engine, context);
               TranscriptionAttempt attempt = co_await std::move(attempting);
               conclude(send, vlog, std::move(attempt), "Stop recording failed: ", "Transcription finished");
           })
        .cancellable(ID::transcription, true);
}

FX timeoutStop() {
    auto engine = dependency<AudioEngineClient>();
    auto vlog = dependency<VLogClient>();
    auto feedback = dependency<SessionFeedbackSoundClient>();
    return FX::run([engine, vlog, feedback](Send<Action> send) -> Task<void> {
               auto playing = feedback.playTimeout();
               co_await std::move(playing);
               if (concurrency::isCancelled()) co_return;
               auto attempting = attemptTranscription(engine, std::nullopt);
               TranscriptionAttempt attempt = co_await std::move(attempting);
               conclude(send, vlog, std::move(attempt), "Timeout stop failed: ",
                        "Timeout \xE2\x80\x94 transcription finished");
           })
        .cancellable(ID::transcription, true);
}

FX recordingStart(std::optional<VTraceContext> context) {
    auto engine = dependency<AudioEngineClient>();
    return FX::run([engine, context](Send<Action>) -> Task<void> {
               auto starting = engine.startRecording(context);
               co_await std::move(starting);
           })
        .cancellable(ID::recordingStart, true);
}

FX recordingTimer() {
    auto settings = dependency<SettingsClient>();
    auto clock = dependency<ContinuousClockKey>();
    auto vlog = dependency<VLogClient>();
    return FX::run([settings, clock, vlog](Send<Action> send) -> Task<void> {
               const double timeout = settings.snapshot().recordingTimeout;
               vlog.debug(line("Starting recording timer with timeout: " + shortestDecimal(timeout) + "s"));
               co_await clock->sleep(
                   std::chrono::duration_cast<concurrency::Clock::Duration>(std::chrono::duration<double>(timeout)));
               vlog.warning(line("Recording timeout triggered"));
               send(Feature::internal(Internal::RecordingTimeoutTriggered{}));
           })
        .cancellable(ID::recordingTimeout, true);
}

FX recordingNotice() {
    auto hud = dependency<HUDClient>();
    auto devices = dependency<AudioDeviceClient>();
    return FX::run([hud, devices](Send<Action> send) -> Task<void> {
               hud.show(HUDEvent::recordingStarted, std::nullopt);
               auto naming = devices.currentInputDeviceName();
               std::string name = co_await std::move(naming);
               send(Feature::internal(Internal::RecordingHUDDeviceNameReady{std::move(name)}));
           })
        .cancellable(ID::recordingHUD, true);
}

FX levelFeed() {
    auto engine = dependency<AudioEngineClient>();
    auto hud = dependency<HUDClient>();
    return FX::run([engine, hud](Send<Action>) -> Task<void> {
               auto levels = engine.audioLevelsStream();
               while (auto next = co_await levels.next()) {
                   hud.updateAudioLevels(std::move(*next));
               }
           })
        .cancellable(ID::recordingAudioLevels, true);
}

FX transcribingNotice() {
    auto settings = dependency<SettingsClient>();
    auto hud = dependency<HUDClient>();
    return FX::run([settings, hud](Send<Action>) -> Task<void> {
        const SettingsSnapshot now = settings.snapshot();
        const bool coreML = WhisperModel::neuralEncoderLoaded(now.selectedWhisperModel, settings.modelsDirectory());
        hud.show(HUDEvent::transcribing, now.selectedTranscriptionEngine.displayName(now.selectedWhisperModel, coreML));
        co_return;
    });
}

FX errorNotice(std::string message, bool stopEngine) {
    auto hud = dependency<HUDClient>();
    std::optional<AudioEngineClient> engine;
    if (stopEngine) engine = dependency<AudioEngineClient>();
    return FX::run([hud, engine, message](Send<Action>) -> Task<void> {
        if (engine) engine->stop();
        hud.show(HUDEvent::error, message);
        co_return;
    });
}

FX reclamation() {
    auto engine = dependency<AudioEngineClient>();
    auto clock = dependency<ContinuousClockKey>();
    return FX::run([engine, clock](Send<Action> send) -> Task<void> {
               co_await clock->sleep(std::chrono::seconds(1));
               auto tearingDown = engine.teardown();
               co_await std::move(tearingDown);
               send(Feature::internal(Internal::TeardownFinished{}));
           })
        .cancellable(ID::hardwareReclamation, true);
}

FX statusSubscription() {
    auto engine = dependency<AudioEngineClient>();
    return FX::run([engine](Send<Action> send) -> Task<void> {
               auto statuses = engine.statusStream();
               while (auto status = co_await statuses.next()) {
                   send(Feature::internal(Internal::StatusChanged{std::move(*status)}));
               }
           })
        .cancellable(ID::statusSubscription, true);
}

FX readingCommandLoop() {
    auto hud = dependency<HUDClient>();
    return FX::run([hud](Send<Action> send) -> Task<void> {
               auto commands = hud.readingCommands();
               while (auto command = co_await commands.next()) {
                   send(Feature::action(*command));
               }
           })
        .cancellable(ID::readingHUDCommands, true);
}

// ---- Effects of the reading side.

FX speaking(View::SpeakTriggered request, std::int64_t generation, double speed) {
    auto engine = dependency<AudioEngineClient>();
    auto hud = dependency<HUDClient>();
    auto settings = dependency<SettingsClient>();
    auto vlog = dependency<VLogClient>();
    return FX::run([engine, hud, settings, vlog, request = std::move(request), generation,
                    speed](Send<Action> send) -> Task<void> {
               const std::string name = voiceName(request.voiceID, settings);
               hud.setReadingVoiceName(name);
               hud.setReadingPlaySpeed(speed);
               try {
                   auto speakingTask = engine.speak(request.text, request.voiceID, request.language, request.context);
                   co_await std::move(speakingTask);
               } catch (const concurrency::CancellationError&) {
                   throw;
               } catch (...) {
                   vlog.error(line("Speech effect failed: " + errorDescription(std::current_exception())));
                   co_return;
               }
               if (concurrency::isCancelled()) co_return;
               vlog.debug(line("Speech finished"));
               send(Feature::internal(Internal::SpeechFinished{generation}));
           })
        .cancellable(ID::speech, true);
}

FX readingNotice(std::optional<std::string> voiceID, double speed) {
    auto hud = dependency<HUDClient>();
    auto settings = dependency<SettingsClient>();
    return FX::run([hud, settings, voiceID, speed](Send<Action>) -> Task<void> {
        const std::string name = voiceName(voiceID, settings);
        hud.show(HUDEvent::reading, name);
        hud.setReadingVoiceName(name);
        hud.setReadingPlaySpeed(speed);
        co_return;
    });
}

FX readingEnded() {
    auto hud = dependency<HUDClient>();
    return FX::run([hud](Send<Action>) -> Task<void> {
        hud.setReadingPaused(false);
        hud.hide();
        co_return;
    });
}

// ---- The action table.

struct Reduction {
    Feature::State& state;

    FX operator()(const View& view) const { return std::visit(*this, view.action); }
    FX operator()(const Delegate&) const { return FX::none(); }
    FX operator()(const Internal& internal) const { return std::visit(*this, internal.action); }

    FX operator()(const View::StartRecordingTriggered& action) const {
        const auto kind = state.status.kind();
        if (kind != AudioEngineState::idle && kind != AudioEngineState::failed) return FX::none();
        dependency<VLogClient>().debug(line("Starting recording"));
        return FX::send(Feature::internal(Internal::StartRecording{action.context}));
    }

    FX operator()(const View::StopRecordingTriggered& action) const {
        if (state.status.kind() != AudioEngineState::recording) return FX::none();
        dependency<VLogClient>().debug(line("Stopping recording"));
        return FX::merge(cancelAll({ID::recordingStart, ID::recordingHUD, ID::recordingTimeout,
                                    ID::recordingAudioLevels, ID::hardwareReclamation}),
                         stopAndTranscribe(action.context));
    }

    FX operator()(const View::SpeakTriggered& action) const {
        if (isRecordingOrTranscribing(state.status)) return FX::none();
        state.speechGeneration += 1;
        state.currentSpeechText = action.text;
        state.currentSpeechVoiceID = action.voiceID;
        state.isPlaybackPaused = false;
        // Held within its bounds by the settings themselves.
        state.currentPlaySpeed = dependency<SettingsClient>().snapshot().playSpeed;
        dependency<VLogClient>().debug(line("Starting speech"));
        return FX::merge(FX::cancel(ID::hardwareReclamation),
                         speaking(action, state.speechGeneration, state.currentPlaySpeed));
    }

    FX operator()(const View::StopTriggered&) const {
        if (state.currentSpeechText) state.speechGeneration += 1;
        state.currentSpeechText.reset();
        state.currentSpeechVoiceID.reset();
        state.isPlaybackPaused = false;
        auto engine = dependency<AudioEngineClient>();
        auto hud = dependency<HUDClient>();
        auto stopping = FX::run([engine, hud](Send<Action>) -> Task<void> {
            engine.stop();
            engine.stopTranscription();
            hud.setReadingPaused(false);
            hud.hide();
            co_return;
        });
        return FX::concatenate(cancelAll({ID::recordingStart, ID::recordingHUD, ID::recordingTimeout,
                                          ID::recordingAudioLevels, ID::hardwareReclamation, ID::transcription,
                                          ID::speech}),
                               std::move(stopping));
    }

    FX operator()(const View::PauseTriggered&) const {
        if (!state.currentSpeechText || state.isPlaybackPaused) return FX::none();
        state.isPlaybackPaused = true;
        auto engine = dependency<AudioEngineClient>();
        auto hud = dependency<HUDClient>();
        return FX::run([engine, hud](Send<Action>) -> Task<void> {
            engine.pausePlayback();
            hud.setReadingPaused(true);
            co_return;
        });
    }

    FX operator()(const View::ResumeTriggered&) const {
        if (!state.currentSpeechText || !state.isPlaybackPaused) return FX::none();
        state.isPlaybackPaused = false;
        auto engine = dependency<AudioEngineClient>();
        auto hud = dependency<HUDClient>();
        return FX::run([engine, hud](Send<Action>) -> Task<void> {
            engine.resumePlayback();
            hud.setReadingPaused(false);
            co_return;
        });
    }

    FX operator()(const View::TogglePauseTriggered&) const {
        if (state.isPlaybackPaused) return FX::send(Feature::view(View::ResumeTriggered{}));
        return FX::send(Feature::view(View::PauseTriggered{}));
    }

    FX operator()(const View::PlaySpeedChanged& action) const {
        const double speed = Feature::normalizedPlaySpeed(action.speed);
        state.currentPlaySpeed = speed;
        auto engine = dependency<AudioEngineClient>();
        auto hud = dependency<HUDClient>();
        return FX::run([engine, hud, speed](Send<Action>) -> Task<void> {
            engine.setPlaySpeed(speed);
            hud.setReadingPlaySpeed(speed);
            co_return;
        });
    }

    FX operator()(const View::PlaySpeedStepTriggered& action) const {
        const double raw = static_cast<double>(action.steps) * Feature::playSpeedStep + state.currentPlaySpeed;
        return FX::send(Feature::view(View::PlaySpeedChanged{Feature::normalizedPlaySpeed(raw)}));
    }

    FX operator()(const View::SpeakVoiceChanged& action) const {
        const std::string trimmed(trimmedWhitespaceAndNewlines(action.voiceID));
        if (trimmed.empty()) return FX::none();
        state.currentSpeechVoiceID = trimmed;
        auto engine = dependency<AudioEngineClient>();
        auto hud = dependency<HUDClient>();
        return FX::run([engine, hud, trimmed](Send<Action>) -> Task<void> {
            engine.setSpeakVoice(trimmed);
            hud.setReadingVoiceName(VoiceCatalog::hudName(std::string_view(trimmed)));
            co_return;
        });
    }

    FX operator()(const Internal::Task&) const { return FX::merge(statusSubscription(), readingCommandLoop()); }

    FX operator()(const Internal::StatusChanged& action) const {
        state.status = action.status;
        if (action.status.kind() != AudioEngineState::speaking) state.isPlaybackPaused = false;
        switch (action.status.kind()) {
        case AudioEngineState::idle:
            return cancelAll({ID::recordingTimeout, ID::recordingHUD, ID::recordingAudioLevels});
        case AudioEngineState::recording:
            return FX::merge(FX::cancel(ID::hardwareReclamation), recordingTimer(), recordingNotice(), levelFeed());
        case AudioEngineState::transcribing:
            return FX::merge(cancelAll({ID::recordingTimeout, ID::recordingHUD, ID::recordingAudioLevels,
                                        ID::hardwareReclamation}),
                             transcribingNotice());
        case AudioEngineState::speaking:
            return FX::merge(FX::cancel(ID::hardwareReclamation),
                             readingNotice(state.currentSpeechVoiceID, state.currentPlaySpeed));
        case AudioEngineState::failed:
            return FX::merge(cancelAll({ID::recordingTimeout, ID::recordingHUD, ID::recordingAudioLevels}),
                             errorNotice(action.status.message(), /*stopEngine*/ false));
        }
        return FX::none();
    }

    FX operator()(const Internal::StartRecording& action) const {
        return FX::merge(FX::cancel(ID::hardwareReclamation), recordingStart(action.context));
    }

    FX operator()(const Internal::RecordingTimeoutTriggered&) const {
        if (state.status.kind() != AudioEngineState::recording) return FX::none();
        return FX::merge(cancelAll({ID::recordingStart, ID::recordingHUD, ID::recordingTimeout,
                                    ID::recordingAudioLevels, ID::hardwareReclamation}),
                         timeoutStop());
    }

    FX operator()(const Internal::RecordingHUDDeviceNameReady& action) const {
        if (state.status.kind() != AudioEngineState::recording) return FX::none();
        auto hud = dependency<HUDClient>();
        return FX::run([hud, name = action.name](Send<Action>) -> Task<void> {
            hud.show(HUDEvent::recordingStarted, name);
            co_return;
        });
    }

    FX operator()(const Internal::SpeechFinished& action) const {
        if (action.generation != state.speechGeneration) return FX::none();
        state.speechGeneration += 1;
        state.currentSpeechText.reset();
        state.currentSpeechVoiceID.reset();
        state.isPlaybackPaused = false;
        return FX::merge(readingEnded(), FX::concatenate(FX::send(Feature::internal(Internal::ReclaimHardware{})),
                                                         FX::send(Feature::delegate(Delegate::SpeechFinished{}))));
    }

    FX operator()(const Internal::Failure& action) const {
        return FX::merge(cancelAll({ID::recordingStart, ID::recordingHUD, ID::recordingTimeout,
                                    ID::recordingAudioLevels}),
                         errorNotice(action.message, /*stopEngine*/ true));
    }

    FX operator()(const Internal::ReclaimHardware&) const {
        if (state.currentSpeechText || isRecordingOrTranscribing(state.status)) return FX::none();
        return reclamation();
    }

    FX operator()(const Internal::TeardownFinished&) const { return FX::none(); }
};

} // namespace

const double AudioEngineFeature::defaultPlaySpeed = Constants::Defaults::playSpeed;

double AudioEngineFeature::normalizedPlaySpeed(double speed) { return Constants::Audio::clampPlaySpeed(speed); }

AudioEngineFeature::Action AudioEngineFeature::action(const HUDReadingCommand& command) {
    switch (command.kind()) {
    case HUDReadingCommand::pause: return view(View::PauseTriggered{});
    case HUDReadingCommand::resume: return view(View::ResumeTriggered{});
    case HUDReadingCommand::stop:
    case HUDReadingCommand::cancel: return view(View::StopTriggered{});
    case HUDReadingCommand::speedUp: return view(View::PlaySpeedStepTriggered{1});
    case HUDReadingCommand::speedDown: return view(View::PlaySpeedStepTriggered{-1});
    case HUDReadingCommand::voiceSelected: return view(View::SpeakVoiceChanged{command.voiceID()});
    }
    return view(View::StopTriggered{});
}

Effect<AudioEngineFeature::Action> AudioEngineFeature::reduce(State& state, const Action& action) const {
    return std::visit(Reduction{state}, action);
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(AudioEngineFeature::State)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::View::StartRecordingTriggered)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::View::StopRecordingTriggered)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::View::SpeakTriggered)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::View::PlaySpeedChanged)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::View::PlaySpeedStepTriggered)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::View::SpeakVoiceChanged)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::View)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::Delegate::TranscriptionResult)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::Delegate)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::Internal::StatusChanged)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::Internal::StartRecording)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::Internal::RecordingHUDDeviceNameReady)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::Internal::SpeechFinished)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::Internal::Failure)
VOXLET_VALUE_DEFINITION(AudioEngineFeature::Internal)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(AudioEngineFeature)

} // namespace voxlet::app
