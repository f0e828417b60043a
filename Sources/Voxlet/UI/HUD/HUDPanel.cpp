#include "Voxlet/UI/HUD/HUDPanel.hpp"

#include "Voxlet/Desktop/X11/WindowManagerRequests.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <QBitmap>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>

namespace voxlet::app {

// Unmanaged (override-redirect) as well: a stacking window manager keeps a
// focused full-screen window above every "stays on top" window, so the
// overlay would vanish behind the window the user dictates into; and it wraps
// a managed window in a frame of its own that takes the clicks a toast lets
// through. Unmanaged, the window is where we put it, above what it was raised
// over, on every workspace, and never given the focus.
HUDPanel::HUDPanel(const QString& objectName, double capsuleRadius, bool compositing)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint),
      capsuleRadius_(capsuleRadius), compositing_(compositing) {
    setObjectName(objectName);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // The native window exists from here on, so its input flag can be
    // toggled before the first show.
    winId();
}

void HUDPanel::setContent(QWidget* content) {
    clearContent();
    content_ = content;
    if (!content_) return;
    content_->setParent(this);
    content_->setGeometry(rect());
    content_->show();
}

void HUDPanel::clearContent() {
    if (!content_) return;
    content_->hide();
    content_->deleteLater();
    content_ = nullptr;
}

bool HUDPanel::setFrame(const QRect& frame) {
    if (geometry() == frame) return false;
    ++frameWrites_;
    setGeometry(frame);
    return true;
}

void HUDPanel::setIgnoresMouseEvents(bool ignores) {
    if (ignores == ignoresMouseEvents_) return;
    ignoresMouseEvents_ = ignores;
    if (QWindow* window = windowHandle()) window->setFlag(Qt::WindowTransparentForInput, ignores);
    if (!ignores) WindowManagerRequests::letInputFollowShape(std::uint32_t(winId()));
}

void HUDPanel::orderFront() {
    if (!isVisible()) show();
    raise();
    if (!askedForAllWorkspaces_) {
        askedForAllWorkspaces_ = true;
        WindowManagerRequests::requestAllWorkspaces(std::uint32_t(winId()));
    }
}

void HUDPanel::orderOut() { hide(); }

void HUDPanel::setAlpha(double alpha) {
    if (compositing_) setWindowOpacity(alpha);
}

void HUDPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
    updateShape();
    if (!ignoresMouseEvents_) WindowManagerRequests::letInputFollowShape(std::uint32_t(winId()));
}

// Without a compositor the transparent margin would reach the screen black:
// the window becomes the capsule itself (XShape), shadowless.
void HUDPanel::updateShape() {
    if (compositing_ || width() <= 0 || height() <= 0) return;
    const double bleed = Constants::HUD::shadowBleed;
    const QRectF capsule = QRectF(rect()).adjusted(bleed, bleed, -bleed, -bleed);
    if (capsule.width() <= 0 || capsule.height() <= 0) return;
    const double radius = std::min(capsuleRadius_, capsule.height() / 2);
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(capsule, radius, radius);
    painter.end();
    setMask(shape);
}

} // namespace voxlet::app
