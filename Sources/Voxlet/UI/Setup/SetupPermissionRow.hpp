#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace voxlet::app {

class SetupListRow;

// One permission of the panel: a list row whose icon is green once granted,
// trailing a check mark labelled "Done", else a link button with the action
// title (none without one).
class SetupPermissionRow final : public QWidget {
public:
    SetupPermissionRow(const QString& icon, const QString& title, const QString& subtitle, bool isComplete,
                       std::optional<QString> actionTitle, const QString& accessibilityIdentifier,
                       std::function<void()> onAction, QWidget* parent = nullptr);

    SetupListRow* row() const { return row_; }
    QPushButton* actionButton() const { return button_; }
    QWidget* doneMark() const { return done_; }

private:
    SetupListRow* row_ = nullptr;
    QPushButton* button_ = nullptr;
    QWidget* done_ = nullptr;
};

} // namespace voxlet::app
