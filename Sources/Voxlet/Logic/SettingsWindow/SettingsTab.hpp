#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::app {

// The pages of the settings window, in the sidebar's order. The raw value
// is the page's id and the tail of its accessibility identifiers
// ("settings_tab_history", "settings_page_history"); the icon is one of the
// bundled icons (Resources/icons/<iconName>.svg).
class SettingsTab {
public:
    enum Case : std::uint8_t { general, permissions, audio, models, voices, history, updates, maintenance, help };

    constexpr SettingsTab(Case value) noexcept : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    static constexpr std::array<SettingsTab, 9> allCases() noexcept {
        return {general, permissions, audio, models, voices, history, updates, maintenance, help};
    }
    // Only an exact raw value names a tab ("history", not "History").
    static std::optional<SettingsTab> fromRawValue(std::string_view raw) noexcept;

    std::string_view rawValue() const noexcept;
    std::string_view id() const noexcept { return rawValue(); }
    // "General", "Permissions", ...
    std::string_view displayName() const noexcept;
    // "gearshape", "lock.shield", ...
    std::string_view iconName() const noexcept;

    // "settings_tab_" and "settings_page_" followed by the raw value.
    std::string tabIdentifier() const;
    std::string pageIdentifier() const;

private:
    Case value_;
};

} // namespace voxlet::app
