#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"

#include <iterator>

namespace voxlet::app {

namespace {

struct TabText {
    std::string_view rawValue;
    std::string_view displayName;
    std::string_view iconName;
};

// Indexed by SettingsTab::Case.
constexpr TabText tabs[] = {
    {"general", "General", "gearshape"},
    {"permissions", "Permissions", "lock.shield"},
    {"audio", "Audio", "speaker.wave.2"},
    {"models", "Models", "cpu"},
    {"voices", "Voices", "waveform"},
    {"history", "History", "clock.arrow.circlepath"},
    {"updates", "Updates", "arrow.clockwise.circle"},
    {"maintenance", "Maintenance", "hammer"},
    {"help", "Help", "questionmark.circle"},
};

static_assert(std::size(tabs) == SettingsTab::allCases().size());

} // namespace

std::optional<SettingsTab> SettingsTab::fromRawValue(std::string_view raw) noexcept {
    for (const auto tab : allCases()) {
        if (tab.rawValue() == raw) return tab;
    }
    return std::nullopt;
}

std::string_view SettingsTab::rawValue() const noexcept { return tabs[value_].rawValue; }

std::string_view SettingsTab::displayName() const noexcept { return tabs[value_].displayName; }

std::string_view SettingsTab::iconName() const noexcept { return tabs[value_].iconName; }

std::string SettingsTab::tabIdentifier() const { return "settings_tab_" + std::string(rawValue()); }

std::string SettingsTab::pageIdentifier() const { return "settings_page_" + std::string(rawValue()); }

} // namespace voxlet::app
