#pragma once

#include <QColor>

namespace voxlet::app {

// The named colours the settings pages tint their tiles and row symbols
// with: the common light-theme shades of the usual system palette, fixed so
// that a page looks the same under every desktop theme.
namespace SystemColor {
QColor gray();
QColor teal();
QColor orange();
QColor purple();
QColor blue();
QColor cyan();
QColor red();
QColor green();
} // namespace SystemColor

} // namespace voxlet::app
