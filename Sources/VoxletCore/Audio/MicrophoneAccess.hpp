#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"

#include <chrono>
#include <functional>

namespace voxlet {

// The sound server's capture authorisation: authorised when it accepts a
// capture stream on the default source, denied when it refuses access, not
// determined when it cannot be asked (no server, no source). Each request to
// the server waits at most `timeout`.
VOXLET_CORE_EXPORT MicrophonePermissionStatus probeMicrophoneAccess(
    std::chrono::milliseconds timeout = std::chrono::seconds(2));

// Whether the sound server accepts a connection now. Blocks for at most the
// server time-out.
VOXLET_CORE_EXPORT bool probeSoundServer();

// Asks on the I/O executor; the completion runs there with true when authorised.
VOXLET_CORE_EXPORT void requestCaptureAccess(std::function<void(bool)> completion);

} // namespace voxlet
