#include "Scenarios.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/SessionRoutes.hpp"
#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/UI/Permissions/PermissionsSettingsView.hpp"
#include "Voxlet/UI/Setup/SetupView.hpp"

#include "VoxletCore/Models/ModelError.hpp"

#include "Concurrency/MainActor.hpp"

namespace voxlet::tools {

namespace {

using namespace voxlet::app;
using Mic = SetupMicrophonePermission;

// The pictures show states, so the stores only hold them: no action runs.
void holdMainActor() {
    static const auto main = concurrency::MainActor::installManual();
}

SetupFeature::State setupState(ModelState model, Mic microphone = Mic::notDetermined, bool trusted = false) {
    SetupFeature::State state;
    state.modelState = std::move(model);
    state.microphonePermission = microphone;
    state.isAccessibilityTrusted = trusted;
    state.showLaunchButton = state.modelState.isReady() && microphone == Mic::authorized && trusted;
    return state;
}

std::function<std::unique_ptr<QWidget>()> setupWindow(SetupFeature::State state,
                                                      DesktopShortcutsRow::Actions desktopShortcuts = {}) {
    return [state, desktopShortcuts] {
        holdMainActor();
        Reducer<SetupFeature::State, SetupFeature::Action> still = [](SetupFeature::State&, const SetupFeature::Action&) {
            return Effect<SetupFeature::Action>::none();
        };
        SetupView::SetupStore store(state, still);
        SetupWindowClient window{[] {}, [] {}, [] {}};
        HelpClient help;
        help.openURL = [](std::string) {};
        // sway's default pair is Super+Alt (its configuration binds Super+digit).
        const bool sway = static_cast<bool>(desktopShortcuts.configurationLines);
        help.shortcutDescriptions = [sway] {
            return sway ? ShortcutDescriptions{std::string("Super+Alt+6"), std::string("Super+Alt+5")}
                        : ShortcutDescriptions{std::string("Super+6"), std::string("Super+5")};
        };
        auto view = std::make_unique<SetupView>(store, window, help, desktopShortcuts);
        return std::unique_ptr<QWidget>(std::move(view));
    };
}

std::function<std::unique_ptr<QWidget>()> permissionsPage(Mic microphone, bool trusted) {
    return [microphone, trusted] {
        holdMainActor();
        Reducer<PermissionsFeature::State, PermissionsFeature::Action> still =
            [](PermissionsFeature::State&, const PermissionsFeature::Action&) {
                return Effect<PermissionsFeature::Action>::none();
            };
        PermissionsSettingsView::PageStore store(PermissionsFeature::State{microphone, trusted}, still);
        auto view = std::make_unique<PermissionsSettingsView>(store);
        view->setFixedSize(520, trusted ? 330 : 620);
        return std::unique_ptr<QWidget>(std::move(view));
    };
}

// Setup on headless sway as the probe reads it: the virtual keyboard, the
// compositor's lines for the hot keys.
SetupFeature::State onSway() {
    auto state = setupState(ModelState::ready(), Mic::authorized, true);
    state.session.wayland = true;
    SessionProbe probe;
    probe.wayland = true;
    probe.desktop = "sway";
    probe.globals.compositorAnswers = probe.globals.virtualKeyboard = probe.globals.dataControl = true;
    probe.x11Display = ":1";
    probe.displayConnects = true;
    state.session.lines = SessionRoutes::choose(probe).lines();
    return state;
}

DesktopShortcutsRow::Actions swayLines() {
    DesktopShortcutsRow::Actions actions;
    actions.configurationLines = [] {
        using namespace KeyCodeTable;
        return CompositorBindings::lines(CompositorBindings::Syntax::sway, HotKey{key5, commandFlag | optionFlag},
                                         HotKey{key6, commandFlag | optionFlag}, "voxlet");
    };
    return actions;
}

SetupFeature::State downloading() {
    auto state = setupState(ModelState::downloading(0.42));
    state.downloadProgress = DownloadProgressUpdate{0.42, "212.4 MB of 505.1 MB", "3.1 MB/s"};
    return state;
}

} // namespace

std::vector<Scenario> setupScenarios() {
    return {
        {"setup-initializing", "Setup before any byte arrived: the preparing row", setupWindow(setupState(ModelState::initializing())), {}},
        {"setup-downloading", "Setup downloading: the percentage, the bytes and speed, the bar", setupWindow(downloading()), {}},
        {"setup-missing", "Setup with models missing: the retry row", setupWindow(setupState(ModelState::missing({"models/parakeet/vocab.txt"}))), {}},
        {"setup-error", "Setup after a failed download: the error and \"Retry Download\"",
         setupWindow(setupState(ModelState::error(ModelError::networkError("The connection was cut.")))), {}},
        {"setup-ready-untrusted", "Setup ready without posted keys: both rows pending and the X11 guidance",
         setupWindow(setupState(ModelState::ready(), Mic::notDetermined, false)), {}},
        {"setup-ready-microphone-denied", "Setup ready, posted keys available, the microphone refused",
         setupWindow(setupState(ModelState::ready(), Mic::denied, true)), {}},
        {"setup-ready-launch", "Setup ready with both granted: the shortcuts and \"Start Using Voxlet\"",
         setupWindow(setupState(ModelState::ready(), Mic::authorized, true)), {}},
        {"setup-ready-sway", "Setup ready on sway: the virtual keyboard's route and the lines for sway's configuration",
         setupWindow(onSway(), swayLines()), {}},
        {"permissions-page-untrusted", "The Permissions page without posted keys: the guidance", permissionsPage(Mic::denied, false), {}},
        {"permissions-page-granted", "The Permissions page with both granted: two check marks", permissionsPage(Mic::authorized, true), {}},
    };
}

} // namespace voxlet::tools
