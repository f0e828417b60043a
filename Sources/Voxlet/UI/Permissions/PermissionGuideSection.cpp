/*
 * Lays out permission guidance as Qt widgets: a titled list of bulleted steps, and the alert
 * accessory that stacks an intro, a path line and two such lists. One label helper gives the texts
 * their font, wrapping and tone. The accessory fills its layout first and then fixes its width and
 * height, since the height is worked out from the wrapped text.
 */
#include "Voxlet/UI/Permissions/PermissionGuideSection.hpp"

#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include "VoxletCore/Foundation/PermissionGuidance.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace voxlet::app {

namespace {

// A string_view need not end in a null character, so the length is passed along.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The sizes of the guidance's design are logical pixels, as on every page.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, bool secondary, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setFont(PageFont::system(pixelSize, weight));
    // Wrapping makes the label's height depend on its width, which fittedHeight relies on.
    result->setWordWrap(true);
    if (secondary) result->setForegroundRole(QPalette::PlaceholderText);
    return result;
}

} // namespace

PermissionGuideSection::PermissionGuideSection(const std::string& title, const std::vector<std::string>& steps,
                                               std::optional<std::string> accessibilityIdentifier, QWidget* parent)
    : QWidget(parent) {
    if (accessibilityIdentifier) setObjectName(QString::fromStdString(*accessibilityIdentifier));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label(QString::fromStdString(title), 12, QFont::DemiBold, false, this));
    auto* list = new QVBoxLayout();
    list->setSpacing(4);
    for (const auto& step : steps) {
        auto* row = new QHBoxLayout();
        row->setSpacing(6);
        auto* bullet = label(QStringLiteral("\u2022"), 12, QFont::Normal, true, this);
        // A fixed bullet column lines up the step texts: 10 for the bullet plus 6 of row spacing
        // starts each text at 16, wrapped lines included.
        bullet->setFixedWidth(10);
        bullet->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(label(QString::fromStdString(step), 12, QFont::Normal, true, this), 1);
        list->addLayout(row);
    }
    layout->addLayout(list);
}

PermissionAccessibilityAlertAccessory::PermissionAccessibilityAlertAccessory(QWidget* parent) : QWidget(parent) {
    namespace A = PermissionGuidance::Accessibility;
    setObjectName(QStringLiteral("permission_accessibility_alert_accessory"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(label(qs(A::alertIntro), 12, QFont::Normal, true, this));
    auto* path = new QHBoxLayout();
    path->setSpacing(6);
    path->addWidget(label(QStringLiteral("\u2699"), 11, QFont::DemiBold, true, this), 0, Qt::AlignTop);
    path->addWidget(label(qs(A::alertOpenPath), 12, QFont::Medium, false, this), 1);
    layout->addLayout(path);
    const auto toStrings = [](const auto& steps) {
        return std::vector<std::string>(steps.begin(), steps.end());
    };
    layout->addWidget(new PermissionGuideSection(std::string(A::setupFirstTimeTitle), toStrings(A::alertFirstTimeSteps),
                                                 std::nullopt, this));
    layout->addWidget(new PermissionGuideSection(std::string(A::setupRepairTitle), toStrings(A::alertRepairSteps),
                                                 std::nullopt, this));
    // Both sizes come last because fittedHeight measures what the layout holds at this moment; a
    // widget added later would not be counted.
    setFixedWidth(width);
    setFixedHeight(fittedHeight());
}

int PermissionAccessibilityAlertAccessory::fittedHeight() const {
    // Qt answers -1 when a layout's height does not depend on its width. That is raised to 0 and
    // gives 6, while a laid-out height of 200 gives 206.
    const int laidOut = layout() ? layout()->heightForWidth(width) : 0;
    return std::max(1, std::max(0, laidOut) + 6);
}

} // namespace voxlet::app
