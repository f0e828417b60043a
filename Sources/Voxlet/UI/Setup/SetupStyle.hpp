#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace voxlet::app {

// The setup window's look, which the Permissions and Help pages borrow:
// colours over the widget's palette and fonts in pixel sizes.
namespace SetupStyle {
QColor panelFill(const QPalette& palette);   // the window colour at 50 %
QColor panelStroke(const QPalette& palette); // the secondary text colour at 15 %
QColor downloadTint();                       // orange
QColor primaryButtonTint();                  // the brand blue
QColor linkTint(const QPalette& palette);    // the palette's link colour
QColor iconPending();                        // the brand blue
QColor iconComplete();                       // green
QColor iconError();                          // orange
QColor quickStartListen();                   // orange
QColor quickStartRead();                     // blue
QFont brandTitleFont();   // 17 px, bold
QFont sectionTitleFont(); // 15 px, semibold
QFont rowTitleFont();     // 13 px, medium
QFont rowDetailFont();    // 10 px
} // namespace SetupStyle

} // namespace voxlet::app
