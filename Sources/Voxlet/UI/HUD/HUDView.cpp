/*
 * Builds a toast as a fixed row, a 17-pixel icon tinted with the accent and then the message, on
 * the capsule that HUDChrome provides; the message also serves as the accessible name.
 */
#include "Voxlet/UI/HUD/HUDView.hpp"

#include "Voxlet/UI/BundledIcon.hpp"

#include <QLabel>

namespace voxlet::app {

namespace {

HUDChrome::Style toastStyle(HUDAccent accent) {
    HUDChrome::Style style;
    style.accent = accent;
    return style;
}

} // namespace

HUDView::HUDView(const QString& icon, const QString& message, HUDAccent accent, QWidget* parent)
    : HUDChrome(toastStyle(accent), parent) {
    setObjectName(QStringLiteral("hud_view"));
    setAccessibleName(message);
    auto* symbol = new QLabel(this);
    symbol->setFixedSize(17, 17);
    symbol->setPixmap(BundledIcon::pixmap(icon, QSize(17, 17), devicePixelRatioF(), accentColour(accent)));
    auto* text = new QLabel(message, this);
    // Plain text keeps markup characters in a message from being read as rich text.
    text->setTextFormat(Qt::PlainText);
    contentLayout()->addWidget(symbol, 0, Qt::AlignVCenter);
    contentLayout()->addWidget(text, 0, Qt::AlignVCenter);
}

} // namespace voxlet::app
