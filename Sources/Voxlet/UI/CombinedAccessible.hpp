#pragma once

#include <QAccessible>

class QWidget;

namespace voxlet::app {

// Makes `widget` one accessibility element in place of its children: its
// name is the widget's accessible name (the caller joins the children's
// texts into it), its role `role` (a page header is a heading, a keycap row
// static text), and the children are hidden from assistive technology.
// Call it before anything asks the widget's accessibility: Qt keeps the
// first interface it makes, and setting an accessible name or a label's text
// makes one.
void presentAsOneAccessibleElement(QWidget& widget, QAccessible::Role role);

} // namespace voxlet::app
