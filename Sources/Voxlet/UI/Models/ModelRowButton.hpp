#pragma once

#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

namespace voxlet::app {

// One clickable row of the Models page, painted by itself: an optional
// disclosure chevron, the title (semibold while the row is active), the
// detail wrapping onto more lines, an optional status line in its tone, and
// at the trailing edge the "Active" mark or the row's action word. It tells
// the page when the pointer enters and leaves it, and answers assistive
// technology with its label, its value ("Active" or "Not active") and its
// hint, selected while active.
class ModelRowButton final : public SettingsRowButton {
public:
    struct Content {
        QString title;
        QString detail;
        std::optional<QString> status;
        QColor statusColor;
        bool active = false;
        std::optional<QString> trailing; // the action word; none: nothing
        QColor trailingColor;
        std::optional<bool> disclosure;  // the chevron, open or closed; none: no chevron
        QString accessibleValue;
        bool operator==(const Content&) const = default;
    };

    static constexpr int verticalPadding = 4;
    static constexpr int horizontalPadding = 11;
    static constexpr int lineSpacing = 3;
    static constexpr int trailingSpacing = 12;
    static constexpr int chevronWidth = 12;

    explicit ModelRowButton(QWidget* parent = nullptr);

    void setContent(Content content);
    const Content& content() const { return content_; }
    // Called with true on entering, false on leaving.
    std::function<void(bool entered)> onHover;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int textWidth(int width) const;
    int trailingWidth() const;
    Content content_;
};

} // namespace voxlet::app
