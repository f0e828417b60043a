#pragma once

class QWidget;

namespace voxlet::app {

// Leaves `widget` out of what assistive technology sees: its parent lists
// it among no children, and asked directly it is an invisible element
// without children. For purely decorative widgets (a spinner beside the text
// that says the same). Call it once the widget has its parent, before
// anything asks the parent's accessibility: Qt keeps the first interface it
// makes. The parent must be a plain container (its role is Client).
void hideFromAccessibility(QWidget& widget);

} // namespace voxlet::app
