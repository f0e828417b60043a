#pragma once

#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace voxlet::app {

// The header at the top of every settings page: an optional icon, then the
// page's title, its one-line purpose and an optional caption (the Help page
// shows its version line there), stretching over the page's width. One
// accessibility element, a heading, named after all its texts, with the
// identifier "settings_page_" followed by the tab's raw value.
class SettingsPageHeader final : public QWidget {
public:
    static constexpr int iconSide = 40;
    static constexpr int spacing = 14;
    static constexpr int textSpacing = 4;
    // Drawn when the named icon does not exist.
    static constexpr const char* fallbackIconName = "app.fill";

    SettingsPageHeader(SettingsTab tab, const QString& purpose, std::optional<QString> iconName = std::nullopt,
                       std::optional<QString> caption = std::nullopt, QWidget* parent = nullptr);

    // The parts, as the page's tests look at them; the icon and the caption
    // are null when not given.
    QLabel* iconView() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* purposeLabel() const { return purpose_; }
    QLabel* captionLabel() const { return caption_; }
    // Whether the icon shows the fallback symbol in place of a missing one.
    bool showsFallbackIcon() const { return showsFallback_; }

private:
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* purpose_ = nullptr;
    QLabel* caption_ = nullptr;
    bool showsFallback_ = false;
};

} // namespace voxlet::app
