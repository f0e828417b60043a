// The settings window on each of its pages, and the Help page on its own,
// over stores that keep their state: what the pages send changes nothing,
// so each picture shows the state it was given.
#include "Scenarios.hpp"

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Help/HelpFeature.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsFeature.hpp"
#include "Voxlet/UI/Help/HelpSettingsView.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsWindow.hpp"

#include "Concurrency/MainActor.hpp"

#include <QCoreApplication>
#include <QEnterEvent>

namespace voxlet::tools {

namespace {

using namespace voxlet::app;

// The pages send from their appearance; the gallery's main actor takes it.
void holdMainActor() { static const auto main = concurrency::MainActor::installManual(); }

GeneralSettingsView::Desktop fixedDesktop() {
    GeneralSettingsView::Desktop desktop;
    desktop.isLaunchAtLoginEnabled = [] { return true; };
    desktop.setLaunchAtLogin = [](bool) { return false; };
    desktop.shortcutDescription = [](std::string_view name) -> std::optional<std::string> {
        return std::string(name == "listen" ? "Super+5" : "Super+6");
    };
    return desktop;
}

std::unique_ptr<QWidget> window(SettingsTab tab) {
    holdMainActor();
    SettingsFeature::State state;
    state.activeTab = tab;
    state.help.listenHotkey = "Super+5";
    state.help.readHotkey = "Super+6";
    state.history.isLoading = false;
    // The Audio page's lists as the sound server would give them.
    state.audio.outputDevices = {{2, "Built-in Audio Analog Stereo", false, true, "Built-in"},
                                 {6, "USB Headset", false, true, "USB"}};
    state.audio.inputDevices = {{1, "Built-in Audio Analog Stereo", true, false, "Built-in"}};
    state.audio.defaultOutputID = 6;
    state.audio.defaultInputID = 1;
    SettingsWindow::SettingsStore store(std::move(state), [](SettingsFeature::State& s, const SettingsFeature::Action& a) {
        return SettingsFeature::reduceWindow(s, a);
    });
    SettingsWindow::Pages pages;
    pages.generalDesktop = fixedDesktop;
    auto made = std::make_unique<SettingsWindow>(store, pages);
    // The window at its smallest.
    made->setFixedSize(SettingsWindow::windowMinimumWidth, 560);
    // End states (SettingsRowButton has no meta-object of its own, so the
    // search is by widget).
    for (auto* widget : made->findChildren<QWidget*>()) {
        if (auto* row = dynamic_cast<SettingsRowButton*>(widget)) row->setReduceMotion(true);
    }
    return made;
}

std::unique_ptr<QWidget> helpPage(std::string listen, std::string read) {
    holdMainActor();
    HelpFeature::State state;
    state.listenHotkey = std::move(listen);
    state.readHotkey = std::move(read);
    Store<HelpFeature::State, HelpFeature::Action> store(
        std::move(state), [](HelpFeature::State&, const HelpFeature::Action&) { return Effect<HelpFeature::Action>::none(); });
    auto page = std::make_unique<HelpSettingsView>(store);
    page->setFixedSize(520, 640); // the gallery's page width
    return page;
}

void hoverUserGuide(QWidget& root) {
    auto* row = root.findChild<SettingsRowButton*>(QStringLiteral("settings_help_user_guide_row"));
    if (!row) return;
    row->setReduceMotion(true);
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), row->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(row, &enter);
}

} // namespace

std::vector<Scenario> settingsWindowScenarios() {
    std::vector<Scenario> all;
    for (const SettingsTab tab : SettingsTab::allCases()) {
        const std::string raw(tab.rawValue());
        all.push_back({"settings-window-" + raw,
                       "The settings window at its smallest, on the " + std::string(tab.displayName()) +
                           " page, titled after it" +
                           (tab == SettingsTab::audio ? " (two outputs, the USB headset checked)" : ""),
                       [tab] { return window(tab); },
                       {}});
    }
    all.push_back({"help-page", "The Help page: Super+5 and Super+6 as keycaps, the pointer on the user guide",
                   [] { return helpPage("Super+5", "Super+6"); }, hoverUserGuide});
    all.push_back({"help-page-not-assigned",
                   "The Help page before the hot keys have loaded, and with a three-key shortcut: Not assigned for "
                   "Listen, Ctrl Alt Space for Read",
                   [] { return helpPage("Not assigned", "Ctrl+Alt+Space"); }, {}});
    return all;
}

} // namespace voxlet::tools
