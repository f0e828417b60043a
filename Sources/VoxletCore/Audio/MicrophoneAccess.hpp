#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace voxlet {

class PulseAudioContext;
struct PulseDeviceInfo;

// The sound server's capture authorisation, read without recording (no
// stream is opened, so no desktop shows its microphone indicator):
// authorised when the server answers and a microphone is there, denied when
// it refuses access at connect, no microphone when the server answers with
// no source or only monitors of outputs (which repeat what the computer
// plays), not determined when it cannot be asked (no server, no answer).
// Each request to the server waits at most `timeout`.
VOXLET_CORE_EXPORT MicrophonePermissionStatus probeMicrophoneAccess(
    std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The same, then a capture stream opened on the microphone and closed at
// once: what the user's "Allow…" asks, where a server that decides per
// stream may refuse it.
VOXLET_CORE_EXPORT MicrophonePermissionStatus requestMicrophoneAccess(
    std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The source Listen records: the default source unless it is a monitor, else
// the first source that is not one; none when there is no microphone.
VOXLET_CORE_EXPORT std::optional<PulseDeviceInfo> microphoneSource(PulseAudioContext& context);

// Whether the sound server accepts a connection now. Blocks for at most the
// server time-out.
VOXLET_CORE_EXPORT bool probeSoundServer();

// Asks on the I/O executor; the completion runs there with true when authorised.
VOXLET_CORE_EXPORT void requestCaptureAccess(std::function<void(bool)> completion);

} // namespace voxlet
