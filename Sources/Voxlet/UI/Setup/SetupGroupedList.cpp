/*
 * Draws a rounded panel behind whatever its vertical layout holds; background() is the short way
 * to wrap one widget in it.
 */
#include "Voxlet/UI/Setup/SetupGroupedList.hpp"

#include "Voxlet/UI/Setup/SetupStyle.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace voxlet::app {

SetupGroupedList::SetupGroupedList(QWidget* parent) : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(0);
}

SetupGroupedList* SetupGroupedList::background(QWidget* content, QWidget* parent) {
    auto* panel = new SetupGroupedList(parent);
    panel->layout()->addWidget(content);
    return panel;
}

void SetupGroupedList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in on each side, so the 1 px stroke, centred on the path, lies wholly inside
    // the widget instead of being clipped at its edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(shape, SetupStyle::panelFill(palette()));
    painter.setPen(QPen(SetupStyle::panelStroke(palette()), 1));
    painter.drawPath(shape);
}

} // namespace voxlet::app
