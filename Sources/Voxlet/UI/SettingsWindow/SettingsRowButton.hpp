#pragma once

#include "Voxlet/UI/SettingsWindow/SettingsRowButtonStyle.hpp"

#include <QAbstractButton>

class QVariantAnimation;

namespace voxlet::app {

// A clickable row of a page: its whole rectangle takes clicks, and it draws
// SettingsRowButtonStyle's highlight behind its content (widgets the page
// lays out in it, with their own padding). It keeps whether the pointer is
// over it, reads Reduce Motion once when made, and is announced as a button
// under its accessible name, with its hint as the description.
class SettingsRowButton : public QAbstractButton {
public:
    explicit SettingsRowButton(QWidget* parent = nullptr);

    bool isHovered() const { return style_.isHovered; }
    // For fixtures and tests; the program leaves it to ReduceMotion.
    void setReduceMotion(bool reduceMotion) { style_.reduceMotion = reduceMotion; }
    bool reduceMotion() const { return style_.reduceMotion; }

    // The highlight as drawn now, and whether it is still easing towards
    // the row's state.
    double displayedHighlightOpacity() const { return displayed_; }
    bool isAnimatingHighlight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void followState(int milliseconds);

    SettingsRowButtonStyle style_;
    double displayed_ = 0.0;
    QVariantAnimation* animation_ = nullptr;
};

} // namespace voxlet::app
