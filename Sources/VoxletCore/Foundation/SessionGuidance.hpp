#pragma once

#include <array>
#include <string_view>

namespace voxlet {

// The texts that say what works on the user's session beyond the two
// permission rows: what a missing permission leaves undone once setup is
// finished anyway, and the Accessibility guidance of a Wayland session (where
// the keys go through the desktop's remote-desktop portal and the hot keys
// are desktop shortcuts that run voxlet's commands).
namespace SessionGuidance {

// One line per missing permission, under the setup's launch button.
namespace Limits {
inline constexpr std::string_view withoutPostedKeys = "Transcripts stay on the clipboard: paste them with Ctrl+V";
inline constexpr std::string_view withoutMicrophone = "Listen cannot record until a microphone is allowed";
inline constexpr std::string_view withoutAnyMicrophone = "Listen cannot record until a microphone is connected";
} // namespace Limits

namespace Wayland {
inline constexpr std::string_view guideIntro =
    "On this Wayland desktop Voxlet types through the desktop's remote-desktop portal, and its shortcuts "
    "are desktop shortcuts that run Voxlet. Use the steps that apply.";
inline constexpr std::string_view noKeyboardTitle = "This desktop offers Voxlet no keyboard";
inline constexpr std::array<std::string_view, 3> noKeyboardSteps = {
    "Install xdg-desktop-portal and your desktop's portal (xdg-desktop-portal-gnome or xdg-desktop-portal-kde)",
    "Log out and log in again, then return to this window",
    "Until then transcripts stay on the clipboard: paste them with Ctrl+V",
};
inline constexpr std::string_view shortcutsTitle = "Shortcuts run Voxlet's commands";
inline constexpr std::array<std::string_view, 3> shortcutsSteps = {
    "Open the keyboard shortcuts of the system settings and add a custom shortcut",
    "Give Listen the command voxlet --toggle-listen, and Read the command voxlet --read-selection",
    "Press the shortcut once to try it, then return to this window",
};
// The General page's row where the desktop binds the hot keys itself.
inline constexpr std::string_view desktopShortcutsNote =
    "This desktop runs Voxlet's shortcuts itself: add them as its custom shortcuts.";
inline constexpr std::string_view addDesktopShortcuts = "Add to Desktop Shortcuts";
inline constexpr std::string_view desktopShortcutsAdded = "Desktop Shortcuts Added";
// The same row where the compositor binds keys in its configuration only
// (sway and the other wlroots compositors): the lines to add there.
inline constexpr std::string_view configurationLinesNote =
    "This compositor binds Voxlet's shortcuts in its configuration: add these lines to it, then reload it.";
inline constexpr std::string_view copyConfigurationLines = "Copy Lines";
inline constexpr std::string_view configurationLinesCopied = "Lines Copied";
inline constexpr std::string_view consentNote =
    "At the first Listen or Read of each start the desktop asks to allow remote interaction: tick "
    "\"Allow remote interaction\" and choose Share.";
} // namespace Wayland

} // namespace SessionGuidance

} // namespace voxlet
