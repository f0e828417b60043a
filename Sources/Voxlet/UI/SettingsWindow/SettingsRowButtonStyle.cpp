#include "Voxlet/UI/SettingsWindow/SettingsRowButtonStyle.hpp"

#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>

namespace voxlet::app {

double SettingsRowButtonStyle::fillOpacity(bool isPressed) const {
    if (isPressed) return pressedOpacity;
    return isHovered ? hoveredOpacity : 0.0;
}

QEasingCurve SettingsRowButtonStyle::easeOut() {
    // The usual ease-out: a cubic Bézier from (0, 0) through (0.58, 1) to (1, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

void SettingsRowButtonStyle::paintHighlight(QPainter& painter, const QRectF& rect, const QPalette& palette,
                                            double opacity) {
    if (opacity <= 0.0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::primary(palette, opacity));
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    painter.restore();
}

} // namespace voxlet::app
