#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::tools {

// One fixture state of the program's widgets, drawn for the gallery.
struct Scenario {
    std::string name;
    std::string description;
    // Builds the widget, top-level, at its logical size.
    std::function<std::unique_ptr<QWidget>()> make;
    // Puts it into the state once it is shown (a hover, a press); may be empty.
    std::function<void(QWidget&)> prepare;
};

// Every scenario, in gallery order. Each UI page adds its own here.
const std::vector<Scenario>& scenarios();

// The Voices page's (VoicesScenarios.cpp).
Scenario voicesPageScenario();
// The scenarios of one page or window, each list in its own file.
std::vector<Scenario> setupScenarios();
std::vector<Scenario> modelsPageScenarios();
std::vector<Scenario> hudScenarios();
std::vector<Scenario> generalScenarios();
std::vector<Scenario> maintenanceScenarios();
std::vector<Scenario> historyScenarios();
std::vector<Scenario> aboutScenarios();
// The settings window on each page, 750 px wide (its smallest), and the
// Help page.
std::vector<Scenario> settingsWindowScenarios();
std::vector<Scenario> audioScenarios();

} // namespace voxlet::tools
