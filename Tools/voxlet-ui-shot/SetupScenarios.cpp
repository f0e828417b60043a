#include "Scenarios.hpp"
#include "WaylandFixtures.hpp"

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/UI/Permissions/PermissionsSettingsView.hpp"
#include "Voxlet/UI/Setup/SetupView.hpp"

#include "VoxletCore/Models/ModelError.hpp"

#include "Concurrency/MainActor.hpp"

#include <QScrollArea>
#include <QScrollBar>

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

// Ready on a Wayland session, finished anyway: the route lines, and the
// launch with its note for what is missing.
SetupFeature::State waylandSetup(WaylandDesktop desktop, Mic microphone, bool trusted) {
    auto state = setupState(ModelState::ready(), microphone, trusted);
    state.session = waylandReading(desktop);
    state.showLaunchButton = true;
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
        // As the program shows it: the first run has turned the login item on.
        SetupView::LoginItem loginItem{[] { return true; }, [](bool) { return true; }};
        auto view = std::make_unique<SetupView>(store, window, help, desktopShortcuts, loginItem);
        return std::unique_ptr<QWidget>(std::move(view));
    };
}

std::function<std::unique_ptr<QWidget>()> permissionsPage(Mic microphone, bool trusted,
                                                          std::optional<WaylandDesktop> wayland = std::nullopt) {
    return [microphone, trusted, wayland] {
        holdMainActor();
        Reducer<PermissionsFeature::State, PermissionsFeature::Action> still =
            [](PermissionsFeature::State&, const PermissionsFeature::Action&) {
                return Effect<PermissionsFeature::Action>::none();
            };
        PermissionsFeature::State state{microphone, trusted, {}};
        if (wayland) state.session = waylandReading(*wayland);
        PermissionsSettingsView::PageStore store(state, still);
        auto view = std::make_unique<PermissionsSettingsView>(store);
        view->setFixedSize(520, (trusted ? 330 : 620) + (wayland ? 90 : 0));
        return std::unique_ptr<QWidget>(std::move(view));
    };
}

SetupFeature::State downloading() {
    auto state = setupState(ModelState::downloading(0.42));
    state.downloadProgress = DownloadProgressUpdate{0.42, "212.4 MB of 505.1 MB", "3.1 MB/s"};
    return state;
}

// The setup window is at most 620 px high and scrolls beyond: the picture
// of what is below the fold.
void scrolledToTheEnd(QWidget& widget) {
    for (auto* area : widget.findChildren<QScrollArea*>()) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    }
}

} // namespace

std::vector<Scenario> setupScenarios() {
    const auto gnome = WaylandDesktop::gnome;
    const auto bare = WaylandDesktop::bare;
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
         setupWindow(waylandSetup(WaylandDesktop::sway, Mic::authorized, true), swayConfigurationLines()), {}},
        {"setup-ready-sway-end", "The same setup scrolled to its end: the lines and \"Copy Lines\"",
         setupWindow(waylandSetup(WaylandDesktop::sway, Mic::authorized, true), swayConfigurationLines()),
         scrolledToTheEnd},
        {"permissions-page-untrusted", "The Permissions page without posted keys: the guidance", permissionsPage(Mic::denied, false), {}},
        {"permissions-page-granted", "The Permissions page with both granted: two check marks", permissionsPage(Mic::authorized, true), {}},
        {"setup-wayland-launch",
         "Setup on GNOME Wayland with both granted: the route lines, the quick start with \"Add to Desktop "
         "Shortcuts\" and \"Start Using Voxlet\"",
         setupWindow(waylandSetup(gnome, Mic::authorized, true), offeredDesktopShortcuts()), {}},
        {"setup-wayland-launch-end", "The same setup scrolled to its end",
         setupWindow(waylandSetup(gnome, Mic::authorized, true), offeredDesktopShortcuts()), scrolledToTheEnd},
        {"setup-wayland-untrusted",
         "Setup on a Wayland desktop with no portal keyboard and no microphone: the Wayland guidance, the route "
         "lines and the launch note",
         setupWindow(waylandSetup(bare, Mic::noMicrophone, false)), {}},
        {"setup-wayland-untrusted-end", "The same setup scrolled to its end",
         setupWindow(waylandSetup(bare, Mic::noMicrophone, false)), scrolledToTheEnd},
        {"permissions-page-wayland-granted",
         "The Permissions page on GNOME Wayland with both granted: the route lines and the portal's consent note",
         permissionsPage(Mic::authorized, true, gnome), {}},
        {"permissions-page-wayland-untrusted",
         "The Permissions page on a Wayland desktop with no portal keyboard and no microphone: the Wayland "
         "guidance and the route lines",
         permissionsPage(Mic::noMicrophone, false, bare), {}},
        {"permissions-page-no-microphone", "The Permissions page with only monitor sources: \"No microphone was found.\"",
         permissionsPage(Mic::noMicrophone, true), {}},
    };
}

} // namespace voxlet::tools
