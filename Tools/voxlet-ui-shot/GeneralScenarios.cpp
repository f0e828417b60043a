// The General page in fixture states, over a store that holds its state and
// does nothing with what the page sends, and a desktop of fixed answers.
#include "Scenarios.hpp"
#include "WaylandFixtures.hpp"

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/General/GeneralFeature.hpp"
#include "Voxlet/UI/General/GeneralSettingsView.hpp"
#include "Voxlet/UI/General/HotKeyRecorder.hpp"

namespace voxlet::tools {

namespace {

using namespace voxlet::app;
using State = GeneralFeature::State;

std::unique_ptr<QWidget> page(State state, bool launchAtLogin, DesktopShortcutsRow::Actions desktopShortcuts = {}) {
    GeneralSettingsView::GeneralStore store(
        std::move(state), [](State&, const GeneralFeature::Action&) { return Effect<GeneralFeature::Action>::none(); });
    GeneralSettingsView::Desktop desktop;
    desktop.isLaunchAtLoginEnabled = [launchAtLogin] { return launchAtLogin; };
    desktop.setLaunchAtLogin = [](bool) { return false; };
    // Where the desktop's lines bind the pair (sway) it is Super+Alt.
    const bool lines = desktopShortcuts.configurationLines != nullptr;
    desktop.shortcutDescription = [lines](std::string_view name) -> std::optional<std::string> {
        if (lines) return std::string(name == "listen" ? "Super+Alt+5" : "Super+Alt+6");
        return std::string(name == "listen" ? "Super+5" : "Super+6");
    };
    const bool shortcutsRow = desktopShortcuts.offered != nullptr || lines;
    desktop.desktopShortcuts = std::move(desktopShortcuts);
    auto view = std::make_unique<GeneralSettingsView>(store, desktop);
    view->setFixedSize(520, shortcutsRow ? 1180 : 1120); // the gallery's page width, the whole form
    return view;
}

} // namespace

std::vector<Scenario> generalScenarios() {
    return {
        {"general-defaults", "The General page with every preference at its default and launch at login off",
         [] { return page(State{}, false); }, {}},
        {"general-alerts-off",
         "The General page with Visual Alerts off (Position disabled on Bottom), Fast quality, a 1m 30s time-out, "
         "1.5x speed and launch at login on",
         [] {
             State state;
             state.enableVisualAlerts = false;
             state.hudPosition = "bottom";
             state.diffusionSteps = 2;
             state.recordingTimeout = 90;
             state.playSpeed = 1.5;
             state.enableSmartPunctuation = false;
             state.repeatBackToMe = true;
             return page(std::move(state), true);
         },
         {}},
        {"general-sway-lines",
         "The General page on sway: the lines that bind Listen and Read in sway's configuration, with Copy Lines",
         [] { return page(State{}, false, swayConfigurationLines()); }, {}},
        {"general-wayland-desktop-shortcuts",
         "The General page on GNOME Wayland: \"Add to Desktop Shortcuts\" below the two shortcuts",
         [] { return page(State{}, false, offeredDesktopShortcuts()); }, {}},
        {"general-recording-shortcut", "The General page while Listen's recorder waits for a new shortcut",
         [] { return page(State{}, false); },
         [](QWidget& widget) {
             if (auto* recorder = static_cast<GeneralSettingsView&>(widget).shortcutRecorder("listen")) {
                 recorder->startRecording();
             }
         }},
    };
}

} // namespace voxlet::tools
