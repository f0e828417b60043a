#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace voxlet::app {

// A titled list of steps, each after a bullet; carries the identifier (as
// its object name) only when one is given.
class PermissionGuideSection final : public QWidget {
public:
    PermissionGuideSection(const std::string& title, const std::vector<std::string>& steps,
                           std::optional<std::string> accessibilityIdentifier = std::nullopt,
                           QWidget* parent = nullptr);
};

// The accessory of the accessibility alert: the intro, where the switch is,
// and the two step lists; 340 points wide, as tall as its text.
class PermissionAccessibilityAlertAccessory final : public QWidget {
public:
    static constexpr int width = 340;
    explicit PermissionAccessibilityAlertAccessory(QWidget* parent = nullptr);
    // The fitted height: the laid-out height rounded up, plus 6, at least 1.
    int fittedHeight() const;
};

} // namespace voxlet::app
