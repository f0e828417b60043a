#pragma once

#include <string>

namespace voxlet::app {

// The program's view of the microphone: the sound server accepts a capture
// stream (authorized), refuses access (denied), answers with no microphone
// at all, only monitors of its outputs (noMicrophone: nothing to allow), or
// cannot be asked (notDetermined: no server, no answer in time).
enum class SetupMicrophonePermission { authorized, denied, notDetermined, noMicrophone };

inline std::string describeValue(SetupMicrophonePermission permission) {
    switch (permission) {
    case SetupMicrophonePermission::authorized: return "SetupMicrophonePermission.authorized";
    case SetupMicrophonePermission::denied: return "SetupMicrophonePermission.denied";
    case SetupMicrophonePermission::notDetermined: return "SetupMicrophonePermission.notDetermined";
    case SetupMicrophonePermission::noMicrophone: return "SetupMicrophonePermission.noMicrophone";
    }
    return "SetupMicrophonePermission";
}

} // namespace voxlet::app
