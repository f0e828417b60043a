#pragma once

#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Logic/App/AppFeature.hpp"

#include "VoxletCore/Session/AudioEngineState.hpp"
#include "VoxletCore/Models/ModelState.hpp"
#include "VoxletCore/Models/VoiceInfo.hpp"

#include <optional>
#include <string>
#include <vector>

namespace voxlet::app {

// What a tray menu entry does when chosen; each becomes one root action.
enum class TrayMenuCommand {
    none,
    readSelection,
    stopReading,
    listen,
    stopTranscribing,
    transcribeAgain,
    quit,
    // The voice of the entry's `voiceID` becomes the chosen one.
    selectVoice,
    // Windows: the settings window on the Voices or the History page, the
    // About window, the settings window on the General page.
    voiceSettings,
    history,
    about,
    settings,
    // The settings window on the Models page (from the models' status line).
    modelSettings
};

// One line of the tray menu, as the view draws it.
struct TrayMenuEntry {
    enum class Kind { text, statusLine, divider, button, submenu };
    enum class Colour { normal, secondary, red };

    Kind kind = Kind::divider;
    std::string title;
    bool enabled = false;
    // The widget's objectName; empty for entries that have none.
    std::string identifier;
    TrayMenuCommand command = TrayMenuCommand::none;
    // The stored hot key shown as the key equivalent.
    std::optional<HotKey> shortcut;
    Colour colour = Colour::normal;
    // The voice a selectVoice entry chooses.
    std::string voiceID;
    // A submenu's entries.
    std::vector<TrayMenuEntry> children;

    bool operator==(const TrayMenuEntry&) const = default;
};

// What the menu reads.
struct TrayMenuInputs {
    AudioEngineState engineStatus;
    ModelState modelStatus = ModelState::initializing();
    std::optional<HotKey> readSelectionHotKey;
    std::optional<HotKey> listenHotKey;
    // The voices in their order and the chosen one's id.
    std::vector<VoiceInfo> voices;
    std::string selectedVoiceID;
    // Whether a capture is kept to transcribe again (none after a restart
    // that removed the last one).
    bool hasLatestCapture = true;
};

// The entries, top to bottom.
std::vector<TrayMenuEntry> trayMenuEntries(const TrayMenuInputs& inputs);
// The same from the root state and the stored hot keys.
std::vector<TrayMenuEntry> trayMenuEntries(const AppFeature::State& state, std::optional<HotKey> readSelectionHotKey,
                                           std::optional<HotKey> listenHotKey, bool hasLatestCapture = true);

// The root action a chosen entry sends; none for `none` and for the
// commands that only open a window (history, about, settings and
// voiceSettings, which the shell opens).
std::optional<AppFeature::Action> trayMenuAction(TrayMenuCommand command);
// The action of a chosen voice entry: none when the state has no voice of
// that id.
std::optional<AppFeature::Action> trayVoiceAction(const AppFeature::State& state, const std::string& voiceID);

// The model status line's text; none while the models are ready.
std::optional<std::string> modelStatusLine(const ModelState& status);

// The tray icon's resource: the activity badge (the brand colour, no alarm:
// recording and reading are what the program is for) while audio is busy,
// the plain waveform otherwise.
std::string trayIconName(const AudioEngineState& status);

} // namespace voxlet::app
