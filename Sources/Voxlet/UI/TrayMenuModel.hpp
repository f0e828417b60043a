#pragma once

#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Logic/App/AppFeature.hpp"

#include "VoxletCore/Session/AudioEngineState.hpp"
#include "VoxletCore/Models/ModelState.hpp"

#include <optional>
#include <string>
#include <vector>

namespace voxlet::app {

// What a tray menu entry does when chosen; each becomes one root action.
enum class TrayMenuCommand { none, readSelection, stopReading, listen, stopTranscribing, transcribeAgain, quit };

// One line of the tray menu, as the view draws it.
struct TrayMenuEntry {
    enum class Kind { text, statusLine, divider, button };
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

    bool operator==(const TrayMenuEntry&) const = default;
};

// What the menu reads.
struct TrayMenuInputs {
    AudioEngineState engineStatus;
    ModelState modelStatus = ModelState::initializing();
    std::optional<HotKey> readSelectionHotKey;
    std::optional<HotKey> listenHotKey;
};

// The entries, top to bottom.
std::vector<TrayMenuEntry> trayMenuEntries(const TrayMenuInputs& inputs);
// The same from the root state and the stored hot keys.
std::vector<TrayMenuEntry> trayMenuEntries(const AppFeature::State& state, std::optional<HotKey> readSelectionHotKey,
                                           std::optional<HotKey> listenHotKey);

// The root action a chosen entry sends; none for `none`.
std::optional<AppFeature::Action> trayMenuAction(TrayMenuCommand command);

// The model status line's text; none while the models are ready.
std::optional<std::string> modelStatusLine(const ModelState& status);

// The tray icon's resource: the badge form while audio is busy.
std::string trayIconName(const AudioEngineState& status);

} // namespace voxlet::app
