#pragma once

#include <string_view>

namespace voxlet {

// What the voice session tells the application besides its state: the
// start chime is due (the recording started), the stop chime is due (the
// recording stopped with sound feedback on).
enum class SessionEvent { soundStart, soundStop };

// The text the application's event handler receives for `event`.
constexpr std::string_view eventText(SessionEvent event) noexcept {
    switch (event) {
    case SessionEvent::soundStart: return "sound_start";
    case SessionEvent::soundStop: return "sound_stop";
    }
    return {};
}

} // namespace voxlet
