#include "Voxlet/Logic/AudioControl/AudioEngineClient.hpp"

#include "Voxlet/Logic/Composable/FinishedStream.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"

namespace voxlet::app {

AudioEngineClient AudioEngineClient::unimplemented() {
    using C = AudioEngineClient;
    C client;
    client.microphonePermissionStatus = app::unimplemented<decltype(C::microphonePermissionStatus)>(
        "AudioEngineClient.microphonePermissionStatus", MicrophonePermissionStatus::notDetermined);
    client.requestMicrophonePermission =
        app::unimplemented<decltype(C::requestMicrophonePermission)>("AudioEngineClient.requestMicrophonePermission", false);
    client.startRecording = app::unimplemented<decltype(C::startRecording)>("AudioEngineClient.startRecording");
    client.stopRecordingAndTranscribe =
        app::unimplementedThrowing<decltype(C::stopRecordingAndTranscribe)>("AudioEngineClient.stopRecordingAndTranscribe");
    client.retranscribe = app::unimplementedThrowing<decltype(C::retranscribe)>("AudioEngineClient.retranscribe");
    client.speak = app::unimplemented<decltype(C::speak)>("AudioEngineClient.speak");
    client.prewarmTTS = app::unimplemented<decltype(C::prewarmTTS)>("AudioEngineClient.prewarmTTS");
    client.stop = app::unimplemented<decltype(C::stop)>("AudioEngineClient.stop");
    client.pausePlayback = app::unimplemented<decltype(C::pausePlayback)>("AudioEngineClient.pausePlayback");
    client.resumePlayback = app::unimplemented<decltype(C::resumePlayback)>("AudioEngineClient.resumePlayback");
    client.setPlaySpeed = app::unimplemented<decltype(C::setPlaySpeed)>("AudioEngineClient.setPlaySpeed");
    client.setSpeakVoice = app::unimplemented<decltype(C::setSpeakVoice)>("AudioEngineClient.setSpeakVoice");
    client.stopTranscription = app::unimplemented<decltype(C::stopTranscription)>("AudioEngineClient.stopTranscription");
    client.teardown = app::unimplemented<decltype(C::teardown)>("AudioEngineClient.teardown");
    client.cleanupOldArtifacts =
        app::unimplemented<decltype(C::cleanupOldArtifacts)>("AudioEngineClient.cleanupOldArtifacts");
    client.statusStream = app::unimplemented<decltype(C::statusStream)>("AudioEngineClient.statusStream",
                                                                        finishedStream<AudioEngineState>);
    client.eventsStream =
        app::unimplemented<decltype(C::eventsStream)>("AudioEngineClient.eventsStream", finishedStream<std::string>);
    client.isPlayingStream =
        app::unimplemented<decltype(C::isPlayingStream)>("AudioEngineClient.isPlayingStream", finishedStream<bool>);
    client.audioLevelsStream = app::unimplemented<decltype(C::audioLevelsStream)>(
        "AudioEngineClient.audioLevelsStream", finishedStream<std::vector<float>>);
    return client;
}

namespace {

template <class T>
concurrency::Task<T> answer(T value) {
    co_return value;
}
concurrency::Task<void> nothing() { co_return; }

} // namespace

AudioEngineClient AudioEngineClient::testValue() {
    AudioEngineClient client;
    client.microphonePermissionStatus = [] { return answer(MicrophonePermissionStatus::authorized); };
    client.requestMicrophonePermission = [] { return answer(true); };
    client.startRecording = [](std::optional<VTraceContext>) { return nothing(); };
    client.stopRecordingAndTranscribe = [](std::optional<VTraceContext>) {
        return answer(Transcription{std::string("Hello"), std::nullopt});
    };
    client.retranscribe = [](RetranscriptionSource) {
        return answer(RetranscriptionOutcome::of(RetranscriptionOutcome::unavailable));
    };
    client.speak = [](std::string, std::optional<std::string>, std::optional<std::string>, std::optional<VTraceContext>) {
        return nothing();
    };
    client.prewarmTTS = [] {};
    client.stop = [] {};
    client.pausePlayback = [] {};
    client.resumePlayback = [] {};
    client.setPlaySpeed = [](double) {};
    client.setSpeakVoice = [](std::string) {};
    client.stopTranscription = [] {};
    client.teardown = [] { return nothing(); };
    client.cleanupOldArtifacts = [] { return nothing(); };
    client.statusStream = [] { return finishedStream<AudioEngineState>(); };
    client.eventsStream = [] { return finishedStream<std::string>(); };
    client.isPlayingStream = [] { return finishedStream<bool>(); };
    client.audioLevelsStream = [] { return finishedStream<std::vector<float>>(); };
    return client;
}

} // namespace voxlet::app
