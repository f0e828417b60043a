#pragma once

#include <string>

namespace voxlet::app {

// The program's view of the microphone: the sound server accepts a capture
// stream (authorized), refuses access (denied), or cannot be asked
// (notDetermined: no server, no source, no answer in time).
enum class SetupMicrophonePermission { authorized, denied, notDetermined };

inline std::string describeValue(SetupMicrophonePermission permission) {
    switch (permission) {
    case SetupMicrophonePermission::authorized: return "SetupMicrophonePermission.authorized";
    case SetupMicrophonePermission::denied: return "SetupMicrophonePermission.denied";
    case SetupMicrophonePermission::notDetermined: return "SetupMicrophonePermission.notDetermined";
    }
    return "SetupMicrophonePermission";
}

} // namespace voxlet::app
