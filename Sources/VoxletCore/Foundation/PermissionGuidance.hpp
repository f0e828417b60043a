#pragma once

#include <array>
#include <string_view>

namespace voxlet {

// The permission texts of the alerts, the permissions page and the setup
// window. "→" is U+2192 and "−" U+2212 (a minus sign).
namespace PermissionGuidance {

inline constexpr std::string_view settingsIntro =
    "Listen, Read, and shortcuts need Microphone and Accessibility. Status updates while this page is open.";

// Where "Open the system settings" leads: the help page's sections on each
// permission (the desktops differ in where they keep these switches).
namespace URLs {
inline constexpr std::string_view microphone = "https://voxlet.app/support.html#microphone";
inline constexpr std::string_view accessibility = "https://voxlet.app/support.html#accessibility";
} // namespace URLs

namespace Microphone {
inline constexpr std::string_view alertTitle = "Microphone Access Required";
inline constexpr std::string_view setupSubtitle = "Required for Listen.";
inline constexpr std::string_view alertBody =
    "Voxlet needs microphone access to transcribe your speech.\n\n"
    "Open the system settings \u2192 Privacy & Security \u2192 Microphone, then turn on Voxlet.\n"
    "To remove access later, turn the same switch off.";
} // namespace Microphone

namespace Accessibility {
inline constexpr std::string_view alertTitle = "Accessibility Permission Required";
inline constexpr std::string_view setupSubtitle = "Required for Listen, Read, and shortcuts.";
inline constexpr std::string_view alertIntro =
    "Voxlet uses Accessibility to read selected text, insert Listen transcripts, and register global shortcuts.";
inline constexpr std::string_view alertOpenPath = "the system settings \u2192 Privacy & Security \u2192 Accessibility";
inline constexpr std::string_view setupGuideIntro =
    "Open Accessibility in the system settings, then use the steps that apply.";
inline constexpr std::string_view setupFirstTimeTitle = "Not in the list yet";
inline constexpr std::string_view setupRepairTitle = "Already in the list";

inline constexpr std::array<std::string_view, 3> setupFirstTimeSteps = {
    "Click + and choose Voxlet from your Applications folder",
    "Turn on the switch next to Voxlet",
    "Return to this window",
};
inline constexpr std::array<std::string_view, 4> setupRepairSteps = {
    "Select Voxlet in the list",
    "Click \u2212 to remove it completely (turning the switch off is not enough)",
    "Click + and add Voxlet from Applications again",
    "Turn on the switch, then return to this window",
};
inline constexpr std::array<std::string_view, 3> alertFirstTimeSteps = {
    "Click + and choose Voxlet from Applications",
    "Turn on the switch next to Voxlet",
    "Return here when finished",
};
inline constexpr std::array<std::string_view, 3> alertRepairSteps = {
    "Select Voxlet, then click \u2212 to remove it",
    "Click + and add it from Applications again",
    "Turn the switch on, then return here",
};
} // namespace Accessibility

} // namespace PermissionGuidance

} // namespace voxlet
