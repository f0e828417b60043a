#pragma once

#include <QEasingCurve>

class QPainter;
class QPalette;
class QRectF;

namespace voxlet::app {

// The look of a clickable row inside a page: behind the row's content a
// rounded rectangle of the primary colour, at 10 % while pressed, 5 % while
// the pointer is over it, else invisible. A change of the hover state eases
// out over 0.12 s and one of the pressed state over 0.08 s; with Reduce
// Motion neither animates. It adds no padding and takes no clicks: the row
// that uses it supplies both.
struct SettingsRowButtonStyle {
    bool isHovered = false;
    bool reduceMotion = false;

    static constexpr double cornerRadius = 6;
    static constexpr double pressedOpacity = 0.1;
    static constexpr double hoveredOpacity = 0.05;
    static constexpr int hoverAnimationMilliseconds = 120;
    static constexpr int pressAnimationMilliseconds = 80;

    // The highlight's opacity for the row's state.
    double fillOpacity(bool isPressed) const;
    // How long the highlight takes to follow a change of the hover or the
    // pressed state: 0 (at once) with Reduce Motion.
    int hoverChangeMilliseconds() const { return reduceMotion ? 0 : hoverAnimationMilliseconds; }
    int pressChangeMilliseconds() const { return reduceMotion ? 0 : pressAnimationMilliseconds; }
    // The ease-out curve both changes follow.
    static QEasingCurve easeOut();

    // Draws the highlight at `opacity` over `rect`.
    static void paintHighlight(QPainter& painter, const QRectF& rect, const QPalette& palette, double opacity);
};

} // namespace voxlet::app
