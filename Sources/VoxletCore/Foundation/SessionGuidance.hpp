#pragma once

#include "VoxletCore/Export.hpp"
#include "VoxletCore/Platform/SessionRoutes.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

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
    "On this Wayland desktop Voxlet types through what the desktop offers another program, and its shortcuts "
    "run Voxlet's commands. Use the steps that apply.";
// A step list of the guidance: its title and its steps.
struct Section {
    std::string_view title;
    std::array<std::string_view, 3> steps;
};
// What to do where the desktop offers no keyboard, desktop by desktop.
inline constexpr Section gnomeNoKeyboard = {
    "This desktop offers Voxlet no keyboard",
    {"Install xdg-desktop-portal and xdg-desktop-portal-gnome",
     "Log out and log in again, then return to this window",
     "Until then transcripts stay on the clipboard: paste them with Ctrl+V"}};
inline constexpr Section kdeNoKeyboard = {
    "This desktop offers Voxlet no keyboard",
    {"Install xdg-desktop-portal and xdg-desktop-portal-kde",
     "Log out and log in again, then return to this window",
     "Until then transcripts stay on the clipboard: paste them with Ctrl+V"}};
inline constexpr Section compositorNoKeyboard = {
    "This compositor offers Voxlet no keyboard",
    {"Voxlet types through a compositor's virtual keyboard (sway and other wlroots compositors offer one)",
     "Without it transcripts stay on the clipboard: paste them with Ctrl+V",
     "Read still reads a selection the accessibility bus or PRIMARY offers"}};
inline constexpr Section refusedKeyboard = {
    "The desktop refused remote interaction",
    {"Quit Voxlet from the tray and start it again",
     "At the next Listen or Read, tick \"Allow remote interaction\" and choose Share",
     "Until then transcripts stay on the clipboard: paste them with Ctrl+V"}};
// What to do where no road binds the hot keys, desktop by desktop.
inline constexpr Section gnomeShortcuts = {
    "Shortcuts run Voxlet's commands",
    {"Open the keyboard shortcuts of the system settings and add a custom shortcut",
     "Give Listen the command voxlet --toggle-listen, and Read the command voxlet --read-selection",
     "Press the shortcut once to try it, then return to this window"}};
inline constexpr Section kdeShortcuts = {
    "Shortcuts are KDE's global shortcuts",
    {"Open the Shortcuts page of the system settings and find Voxlet",
     "Give Listen and Read the combinations you want, or add commands running voxlet --toggle-listen and "
     "voxlet --read-selection",
     "Press the shortcut once to try it, then return to this window"}};
inline constexpr Section compositorShortcuts = {
    "Shortcuts are lines of the compositor's configuration",
    {"Copy the lines the General page shows into the compositor's configuration file",
     "Reload the compositor's configuration",
     "Press the shortcut once to try it, then return to this window"}};
inline constexpr Section otherShortcuts = {
    "Shortcuts run Voxlet's commands",
    {"Open the keyboard settings of this desktop or compositor and add a shortcut that runs a command",
     "Give Listen the command voxlet --toggle-listen, and Read the command voxlet --read-selection",
     "Press the shortcut once to try it, then return to this window"}};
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
inline constexpr std::string_view consentOnceNote =
    "At the first Listen or Read the desktop asks once to allow remote interaction: tick "
    "\"Allow remote interaction\" and choose Share.";

// The sections that apply to `routes`: what to do for the posted keys where
// the desktop offers none or refused them, and for the hot keys where no
// road binds them, each in this desktop's own terms; none where both roads
// exist.
VOXLET_CORE_EXPORT std::vector<Section> sectionsFor(const SessionRoutes& routes);
// The note under the readings where the desktop asks before the first key
// (at each start, or once); none where nothing asks.
VOXLET_CORE_EXPORT std::optional<std::string_view> consentNoteFor(const SessionRoutes& routes);
} // namespace Wayland

} // namespace SessionGuidance

} // namespace voxlet
