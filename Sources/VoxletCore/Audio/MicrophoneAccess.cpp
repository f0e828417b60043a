/*
 * Chooses the source to record from and turns a trial connection to the sound server into a
 * permission status. Both status checks take one path: connect, choose a source, open a stream if
 * asked, and let a PulseAudioError thrown on the way decide the answer.
 */
#include "VoxletCore/Audio/MicrophoneAccess.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "VoxletCore/Platform/PulseAudioContext.hpp"

namespace voxlet {

std::optional<PulseDeviceInfo> microphoneSource(PulseAudioContext& context) {
    const auto info = context.serverInfo();
    if (!info.defaultSourceName.empty()) {
        // A default that is unknown to the server or is a monitor falls through to the list below.
        if (auto source = context.source(info.defaultSourceName); source && !source->isMonitor) return source;
    }
    for (auto& source : context.sources()) {
        if (!source.isMonitor) return std::move(source);
    }
    return std::nullopt;
}

namespace {

MicrophonePermissionStatus readAccess(std::chrono::milliseconds timeout, bool openStream) {
    try {
        auto context = PulseAudioContext::connect("Voxlet", timeout);
        const auto source = microphoneSource(*context);
        if (!source) return MicrophonePermissionStatus::noMicrophone;
        if (openStream) {
            PulseAudioContext::RecordOptions options;
            options.sourceName = source->name;
            options.sampleRate = source->sampleRate;
            options.channels = source->channels;
            options.properties = {{"media.name", "Voxlet microphone check"}};
            // Opening is the whole test: a refusal throws, and a stream that did open is dropped
            // at the end of this block, before the status is returned.
            auto stream = context->openRecordStream(std::move(options));
        }
        return MicrophonePermissionStatus::authorized;
    } catch (const PulseAudioError& error) {
        // Only an explicit refusal counts as denied; another PulseAudioError, such as a failed
        // connection, leaves the question open.
        if (error.code() == PulseAudioError::accessDenied) return MicrophonePermissionStatus::denied;
        return MicrophonePermissionStatus::notDetermined;
    }
}

} // namespace

MicrophonePermissionStatus probeMicrophoneAccess(std::chrono::milliseconds timeout) {
    return readAccess(timeout, false);
}

MicrophonePermissionStatus requestMicrophoneAccess(std::chrono::milliseconds timeout) {
    return readAccess(timeout, true);
}

bool probeSoundServer() {
    try {
        return PulseAudioContext::connect("Voxlet")->isConnected();
    } catch (const PulseAudioError&) {
        return false;
    }
}

void requestCaptureAccess(std::function<void(bool)> completion) {
    // The check blocks on the server, so it runs off the caller's thread; the job owns the
    // completion, which may be empty.
    concurrency::ioExecutor().post([completion = std::move(completion)] {
        const bool granted = requestMicrophoneAccess() == MicrophonePermissionStatus::authorized;
        if (completion) completion(granted);
    });
}

} // namespace voxlet
