#include "VoxletCore/Audio/MicrophoneAccess.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "VoxletCore/Platform/PulseAudioContext.hpp"

namespace voxlet {

MicrophonePermissionStatus probeMicrophoneAccess(std::chrono::milliseconds timeout) {
    try {
        auto context = PulseAudioContext::connect("Voxlet", timeout);
        const auto info = context->serverInfo();
        if (info.defaultSourceName.empty()) return MicrophonePermissionStatus::notDetermined;
        const auto source = context->source(info.defaultSourceName);
        if (!source) return MicrophonePermissionStatus::notDetermined;
        PulseAudioContext::RecordOptions options;
        options.sampleRate = source->sampleRate;
        options.channels = source->channels;
        options.properties = {{"media.name", "Voxlet microphone check"}};
        auto stream = context->openRecordStream(std::move(options));
        return MicrophonePermissionStatus::authorized;
    } catch (const PulseAudioError& error) {
        if (error.code() == PulseAudioError::accessDenied) return MicrophonePermissionStatus::denied;
        return MicrophonePermissionStatus::notDetermined;
    }
}

bool probeSoundServer() {
    try {
        return PulseAudioContext::connect("Voxlet")->isConnected();
    } catch (const PulseAudioError&) {
        return false;
    }
}

void requestCaptureAccess(std::function<void(bool)> completion) {
    concurrency::ioExecutor().post([completion = std::move(completion)] {
        const bool granted = probeMicrophoneAccess() == MicrophonePermissionStatus::authorized;
        if (completion) completion(granted);
    });
}

} // namespace voxlet
