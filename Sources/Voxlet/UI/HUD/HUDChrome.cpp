/*
 * Paints the capsule behind the overlay's content and sets up the layout that keeps the content
 * inside it. The widget is larger than the capsule by `shadowBleed` on each side: the constructor
 * adds that margin, and drawChrome takes it off again to find the capsule. paintEvent keeps the
 * drawn result in a pixmap and copies from it until something drawChrome depends on has changed.
 * The static colour and font helpers hold no state, so other overlay widgets can share them.
 */
#include "Voxlet/UI/HUD/HUDChrome.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPalette>

namespace voxlet::app {

namespace HUD = Constants::HUD;

HUDChrome::HUDChrome(Style style, QWidget* parent) : QWidget(parent), style_(style) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    const int bleed = int(HUD::shadowBleed);
    layout_ = new QBoxLayout(style_.direction, this);
    layout_->setSpacing(style_.spacing);
    layout_->setContentsMargins(bleed + style_.padding.left(), bleed + style_.padding.top(),
                                bleed + style_.padding.right(), bleed + style_.padding.bottom());
    // With a margin of 24, a 44-pixel capsule makes a widget 92 pixels high, and a minimum width
    // of 176 becomes 224.
    if (style_.capsuleHeight > 0) setFixedHeight(style_.capsuleHeight + 2 * bleed);
    setMinimumWidth(style_.minCapsuleWidth + 2 * bleed);
    setFont(font(int(HUD::labelSize), QFont::Medium));
}

QSize HUDChrome::sizeHint() const {
    QSize hint = QWidget::sizeHint().expandedTo(minimumSize());
    // setFixedHeight made the minimum height the exact height, so taller content cannot raise the
    // hint above it.
    if (style_.capsuleHeight > 0) hint.setHeight(minimumHeight());
    return hint;
}

void HUDChrome::setAccent(HUDAccent accent) {
    style_.accent = accent;
    // A repaint is enough: paintEvent sees that the accent differs from `cachedAccent_` and
    // redraws the pixmap.
    update();
}

QColor HUDChrome::accentColour(HUDAccent accent) {
    switch (accent) {
    case HUDAccent::success: return QColor(0x34, 0xC7, 0x59);
    case HUDAccent::danger: return QColor(0xFF, 0x3B, 0x30);
    case HUDAccent::listen: return QColor(0xFF, 0x95, 0x00);
    case HUDAccent::work: return QColor(0xAF, 0x52, 0xDE);
    case HUDAccent::speak: return QColor(0x00, 0x7A, 0xFF);
    }
    return QColor(0x00, 0x7A, 0xFF);
}

QColor HUDChrome::primary(const QWidget& widget, double opacity) {
    QColor colour = widget.palette().color(QPalette::WindowText);
    // This replaces the palette colour's own alpha; it does not multiply it.
    colour.setAlphaF(float(opacity));
    return colour;
}

QColor HUDChrome::secondary(const QWidget& widget, double opacity) {
    QColor colour = widget.palette().color(QPalette::WindowText);
    // `opacity` scales the base of 0.55, so it may exceed 1, up to about 1.8, where the alpha
    // reaches 1.
    colour.setAlphaF(float(0.55 * opacity));
    return colour;
}

QFont HUDChrome::font(int pixelSize, QFont::Weight weight) {
    QFont result;
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

void HUDChrome::paintEvent(QPaintEvent* event) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const QColor window = palette().color(QPalette::Window);
    // These cover what drawChrome reads and what can change after construction. If it comes to
    // depend on anything else, that needs a test here too, or the old picture stays on screen.
    if (cache_.size() != pixels || cache_.devicePixelRatio() != ratio || cachedWindowColour_ != window ||
        cachedAccent_ != style_.accent) {
        cache_ = QPixmap(pixels);
        cache_.setDevicePixelRatio(ratio);
        cache_.fill(Qt::transparent);
        QPainter painter(&cache_);
        drawChrome(painter);
        cachedWindowColour_ = window;
        cachedAccent_ = style_.accent;
    }
    QPainter painter(this);
    const QRect area = event->rect();
    // The target is in logical pixels, the source in the pixmap's device pixels. At ratio 2, a 60
    // x 20 area at (10, 5) is copied from 120 x 40 at (20, 10).
    painter.drawPixmap(area, cache_, QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
}

void HUDChrome::drawChrome(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const double bleed = HUD::shadowBleed;
    const QRectF capsule = QRectF(rect()).adjusted(bleed, bleed, -bleed, -bleed);
    // Capped at half the height, where the ends are half circles: a radius of 22 does that for a
    // capsule of 44.
    const double radius = std::min(style_.cornerRadius, capsule.height() / 2);

    // The shadow: black at 0.18 spread over 12 pixels, 5 below. A few
    // widening rings stand in for a blur; without a compositor the window's
    // shape cuts them off.
    constexpr int rings = 6;
    // The rings overlap, so the darkness builds up inwards. At 0.18 each has an alpha of 0.03; one
    // shows at the rim, and all six together give about 0.17.
    for (int i = rings; i >= 1; --i) {
        const double grow = HUD::shadowRadius * i / rings;
        QColor shade(0, 0, 0);
        shade.setAlphaF(float(HUD::shadowOpacity / rings));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(capsule.translated(0, HUD::shadowYOffset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                radius + grow / 2, radius + grow / 2);
    }

    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.9f);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, radius, radius);

    QColor stroke = accentColour(style_.accent);
    stroke.setAlphaF(float(HUD::hairlineOpacity));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(stroke, HUD::outlineWidth));
    // A pen is centred on its path. Moving the path in by half the width keeps the stroke's outer
    // edge on the capsule's edge, and the smaller radius keeps the corners concentric.
    const double half = HUD::outlineWidth / 2;
    painter.drawRoundedRect(capsule.adjusted(half, half, -half, -half), radius - half, radius - half);
}

} // namespace voxlet::app
