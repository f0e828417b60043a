#pragma once

#include <array>
#include <string_view>

namespace voxlet {

// The permission texts of the alerts, the permissions page and the setup
// window, and where their "Open Settings" buttons lead. "→" is U+2192.
//
// What is asked of the desktop here: the microphone is the sound server's
// capture (no per-application switch exists), and posting keys needs an X11
// session with the XTEST extension. The accessibility bus only gives a
// first way to read a selection; without it selections are copied.
namespace PermissionGuidance {

inline constexpr std::string_view settingsIntro =
    "Listen, Read, and shortcuts need Microphone and Accessibility. Status updates while this page is open.";

// The two places the "Open Settings" buttons lead to.
enum class SettingsPane { microphone, accessibility };

// A desktop's settings program that opens at a pane: started as
// `program argument` (no argument when empty) when `desktop` is one of the
// entries of XDG_CURRENT_DESKTOP (any desktop when empty) and `program` is
// on PATH. The first entry that fits wins.
struct SettingsProgram {
    std::string_view desktop;
    SettingsPane pane;
    std::string_view program;
    std::string_view argument;
};

inline constexpr std::array<SettingsProgram, 7> settingsPrograms = {{
    {"GNOME", SettingsPane::microphone, "gnome-control-center", "sound"},
    {"GNOME", SettingsPane::accessibility, "gnome-control-center", "universal-access"},
    {"KDE", SettingsPane::microphone, "systemsettings", "kcm_pulseaudio"},
    {"KDE", SettingsPane::microphone, "systemsettings5", "kcm_pulseaudio"},
    {"KDE", SettingsPane::accessibility, "systemsettings", "kcm_access"},
    {"KDE", SettingsPane::accessibility, "systemsettings5", "kcm_access"},
    {"", SettingsPane::microphone, "pavucontrol", ""},
}};

// Where the accessibility pane leads when no settings program fits: the
// user guide's section on posted keys, in the browser. The microphone has no
// such page: it is chosen and unmuted in the sound settings, so without a
// program for them the user is told which one to install.
namespace URLs {
inline constexpr std::string_view accessibility = "https://voxlet.app/guide.html#accessibility";
} // namespace URLs

// Empty for the microphone.
constexpr std::string_view guideURL(SettingsPane pane) {
    return pane == SettingsPane::accessibility ? URLs::accessibility : std::string_view();
}

namespace Microphone {
inline constexpr std::string_view alertTitle = "Microphone Access Required";
inline constexpr std::string_view setupSubtitle = "Required for Listen.";
// The row's subtitle, and the Audio page's Input list, when the sound server
// has nothing to record but monitors of its outputs.
inline constexpr std::string_view notFound = "No microphone was found.";
inline constexpr std::string_view alertBody =
    "Voxlet needs microphone access to transcribe your speech.\n\n"
    "Open the sound settings, then choose and unmute your microphone.\n"
    "If Voxlet runs in a sandbox, also allow it the microphone there.";
// "Open Settings…" when no program of settingsPrograms is installed.
inline constexpr std::string_view noSoundSettingsTitle = "No Sound Settings Found";
inline constexpr std::string_view noSoundSettingsBody =
    "A microphone is chosen and unmuted in the sound settings, and none were found on this computer.\n\n"
    "Install PulseAudio Volume Control (the package pavucontrol) with your package manager, or use the sound "
    "settings of GNOME or KDE Plasma, then try again.";
} // namespace Microphone

namespace Accessibility {
inline constexpr std::string_view alertTitle = "Accessibility Permission Required";
inline constexpr std::string_view setupSubtitle = "Required for Listen, Read, and shortcuts.";
inline constexpr std::string_view alertIntro =
    "Voxlet inserts Listen transcripts and registers global shortcuts through X11, and reads selected text "
    "through the desktop's accessibility bus where it runs.";
// On X11 no settings pane grants posted keys: the session type and the X
// server's XTEST extension do. So the way on is the guide's section on them.
inline constexpr std::string_view alertOpenPath = "the login screen \u2192 the X11 (Xorg) session of your desktop";
inline constexpr std::string_view alertButton = "Open the Guide";
inline constexpr std::string_view setupAction = "Open the Guide\u2026";
inline constexpr std::string_view setupGuideIntro =
    "Voxlet needs an X11 session that accepts posted keys. Use the steps that apply.";
inline constexpr std::string_view setupFirstTimeTitle = "Not an X11 session";
inline constexpr std::string_view setupRepairTitle = "Posted keys are turned off";

inline constexpr std::array<std::string_view, 3> setupFirstTimeSteps = {
    "Log out",
    "On the login screen, choose the X11 (Xorg) session of your desktop",
    "Log in and return to this window",
};
inline constexpr std::array<std::string_view, 3> setupRepairSteps = {
    "Voxlet needs the X server's XTEST extension, which Xorg has by default",
    "If you start the X server yourself, remove -extension XTEST from its options",
    "Restart the session and return to this window",
};
inline constexpr std::array<std::string_view, 3> alertFirstTimeSteps = {
    "Log out",
    "Choose an X11 (Xorg) session on the login screen",
    "Log in, then return here",
};
inline constexpr std::array<std::string_view, 3> alertRepairSteps = {
    "Turn the XTEST extension back on (Xorg has it by default)",
    "Restart the session",
    "Return here",
};
} // namespace Accessibility

} // namespace PermissionGuidance

} // namespace voxlet
