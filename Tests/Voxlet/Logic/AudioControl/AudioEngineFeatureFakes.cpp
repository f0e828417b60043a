/*
 * Builds the fake clients that surround the audio engine feature, all backed by one
 * AudioEngineWorld. A call to the engine, HUD, device or sound fakes is recorded as a line of
 * text, while log messages go to a separate list. Stream operations leave their continuation in
 * the world for the test to feed, and finishStreams() ends those that were opened. install() puts
 * all the clients, the live settings and the world's clock into one set of dependency values.
 */
#include "AudioEngineFeatureFakes.hpp"

#include "Base/Error.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include <fmt/format.h>

namespace voxlet::app::test {

AudioEngineWorld::AudioEngineWorld() {
    auto folder = voxlet::test::freshFolder("audioengine");
    config =
        Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, true, /*isRunningTests=*/true);
}

void AudioEngineWorld::finishStreams() {
    // A continuation exists only once its stream has been asked for, so those never opened are
    // skipped.
    if (status) status->finish();
    if (levels) levels->finish();
    if (commands) commands->finish();
}

// The closures capture the world by pointer, so it has to outlive each client made here.
// Operations not assigned below keep their unimplemented value.
AudioEngineClient AudioEngineWorld::engine() {
    AudioEngineClient client = unimplementedValue<AudioEngineClient>();
    client.startRecording = [this](std::optional<VTraceContext> context) -> concurrency::Task<void> {
        record("engine.startRecording(" + text(context) + ")");
        co_return;
    };
    // After the sleep the body still reads the world's pointer from the closure, so the closure
    // must stay alive until the task is done.
    client.stopRecordingAndTranscribe =
        [this](std::optional<VTraceContext> context) -> concurrency::Task<AudioEngineClient::Transcription> {
        record("engine.stopRecordingAndTranscribe(" + text(context) + ")");
        // A zero time skips the clock altogether, so a test that sets none need not advance it.
        if (transcriptionTime.count() > 0) co_await clock->sleep(transcriptionTime);
        // Thrown after the wait and in place of the transcription; the call has been recorded by
        // then.
        if (transcriptionError) throw voxlet::Error("AudioEngine", 1, *transcriptionError);
        co_return transcription;
    };
    // The parameter named text hides the world's text() helper, which is why the calls below are
    // qualified.
    client.speak = [this](std::string text, std::optional<std::string> voiceID, std::optional<std::string> language,
                          std::optional<VTraceContext> context) -> concurrency::Task<void> {
        record("engine.speak(" + text + ", " + AudioEngineWorld::text(voiceID) + ", " +
               AudioEngineWorld::text(language) + ", " + AudioEngineWorld::text(context) + ")");
        // Checked before the sleep, unlike in transcription, so failing speech takes no time on
        // the clock.
        if (speakingError) throw voxlet::Error("TTS", 2, *speakingError);
        co_await clock->sleep(speakingTime);
    };
    client.stop = [this] { record("engine.stop"); };
    client.pausePlayback = [this] { record("engine.pausePlayback"); };
    client.resumePlayback = [this] { record("engine.resumePlayback"); };
    client.setPlaySpeed = [this](double speed) { record(fmt::format("engine.setPlaySpeed({})", speed)); };
    client.setSpeakVoice = [this](std::string id) { record("engine.setSpeakVoice(" + id + ")"); };
    client.stopTranscription = [this] { record("engine.stopTranscription"); };
    client.teardown = [this]() -> concurrency::Task<void> {
        record("engine.teardown");
        co_return;
    };
    client.statusStream = [this] {
        auto [stream, continuation] = concurrency::AsyncStream<AudioEngineState>::makeStream();
        // A later call replaces this continuation, so the test feeds the newest stream.
        status = continuation;
        return std::move(stream);
    };
    client.audioLevelsStream = [this] {
        auto [stream, continuation] = concurrency::AsyncStream<std::vector<float>>::makeStream();
        levels = continuation;
        return std::move(stream);
    };
    return client;
}

HUDClient AudioEngineWorld::hud() {
    HUDClient client;
    client.show = [this](HUDEvent event, std::optional<std::string> detail) {
        record("hud.show(" + std::string(event.rawValue()) + ", " + text(detail) + ")");
    };
    client.hide = [this] { record("hud.hide"); };
    client.updateAudioLevels = [this](std::vector<float> values) {
        // Levels are joined by single spaces: 0.25 and 0.5 give "hud.updateAudioLevels(0.25 0.5)".
        record(fmt::format("hud.updateAudioLevels({})", fmt::join(values, " ")));
    };
    client.setReadingPaused = [this](bool paused) {
        record(std::string("hud.setReadingPaused(") + (paused ? "true" : "false") + ")");
    };
    client.setReadingPlaySpeed = [this](double speed) {
        record(fmt::format("hud.setReadingPlaySpeed({})", speed));
    };
    client.setReadingVoiceName = [this](std::string name) { record("hud.setReadingVoiceName(" + name + ")"); };
    client.readingCommands = [this] {
        auto [stream, continuation] = concurrency::AsyncStream<HUDReadingCommand>::makeStream();
        commands = continuation;
        return std::move(stream);
    };
    return client;
}

AudioDeviceClient AudioEngineWorld::devices() {
    // Only the input device's name is answered. The name is read when the task's body runs, so a
    // test may change it beforehand.
    AudioDeviceClient client = unimplementedValue<AudioDeviceClient>();
    client.currentInputDeviceName = [this]() -> concurrency::Task<std::string> {
        record("devices.currentInputDeviceName");
        co_return inputDeviceName;
    };
    return client;
}

SessionFeedbackSoundClient AudioEngineWorld::sounds() {
    SessionFeedbackSoundClient client = unimplementedValue<SessionFeedbackSoundClient>();
    client.playTimeout = [this]() -> concurrency::Task<void> {
        record("sound.playTimeout");
        co_return;
    };
    return client;
}

VLogClient AudioEngineWorld::vlog() {
    return VLogClient{[this](std::string_view message, VLogLevel level, VLogCategory category) {
        std::string entry = std::string(level.rawValue()) + ": " + std::string(message);
        // The category is added only when it is not app, so an ordinary entry reads "level:
        // message" and others end in the category in brackets.
        if (category != VLogCategory::app) entry += " [" + std::string(category.rawValue()) + "]";
        logs.push_back(std::move(entry));
    }};
}

void AudioEngineWorld::install(DependencyValues& values) {
    values.set<AudioEngineClient>(engine());
    values.set<HUDClient>(hud());
    values.set<AudioDeviceClient>(devices());
    values.set<SessionFeedbackSoundClient>(sounds());
    values.set<VLogClient>(vlog());
    values.set<SettingsClient>(SettingsClient::live(config));
    // The same clock that the engine fake sleeps on, so advancing it moves the feature's timers
    // and the fake's delays together.
    values.set<ContinuousClockKey>(clock);
}

} // namespace voxlet::app::test
