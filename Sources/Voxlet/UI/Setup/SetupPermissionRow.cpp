/*
 * Chooses what ends a permission's list row, a check mark, a link button or nothing, and wraps the
 * finished row. The choice is made once in the constructor, so a changed permission needs a new
 * row.
 */
#include "Voxlet/UI/Setup/SetupPermissionRow.hpp"

#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/Setup/SetupListRow.hpp"
#include "Voxlet/UI/Setup/SetupStyle.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlet::app {

SetupPermissionRow::SetupPermissionRow(const QString& icon, const QString& title, const QString& subtitle,
                                       bool isComplete, std::optional<QString> actionTitle,
                                       const QString& accessibilityIdentifier, std::function<void()> onAction,
                                       QWidget* parent)
    : QWidget(parent) {
    QWidget* trailing = nullptr;
    // Completion wins over an action title: a granted permission gets no button even if a title
    // was passed. At most one of done_ and button_ is therefore set, and callers must expect null
    // from either getter.
    if (isComplete) {
        auto* mark = SetupListRow::symbol(QStringLiteral("checkmark.circle.fill"), SetupStyle::iconComplete(), 18, this);
        mark->setAccessibleName(QStringLiteral("Done"));
        mark->setObjectName(QStringLiteral("Done"));
        done_ = mark;
        trailing = mark;
    } else if (actionTitle) {
        button_ = new QPushButton(*actionTitle, this);
        button_->setFlat(true);
        button_->setCursor(Qt::PointingHandCursor);
        button_->setFont(PageFont::body());
        button_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                                   .arg(SetupStyle::linkTint(palette()).name()));
        QObject::connect(button_, &QPushButton::clicked, this, [onAction = std::move(onAction)] {
            if (onAction) onAction();
        });
        trailing = button_;
    }
    // The row takes over the trailing widget, which was parented here only until now.
    row_ = new SetupListRow(icon, isComplete ? SetupStyle::iconComplete() : SetupStyle::iconPending(), title, subtitle,
                            accessibilityIdentifier, trailing, this);
    auto* layout = new QVBoxLayout(this);
    // No margins here, since the list row brings its own padding.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row_);
}

} // namespace voxlet::app
