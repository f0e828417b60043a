#include "Voxlet/UI/SystemColor.hpp"

namespace voxlet::app::SystemColor {

QColor gray() { return QColor(0x8E, 0x8E, 0x93); }
QColor teal() { return QColor(0x30, 0xB0, 0xC7); }
QColor orange() { return QColor(0xFF, 0x95, 0x00); }
QColor purple() { return QColor(0xAF, 0x52, 0xDE); }
QColor blue() { return QColor(0x00, 0x7A, 0xFF); }
QColor cyan() { return QColor(0x32, 0xAD, 0xE6); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }
QColor green() { return QColor(0x34, 0xC7, 0x59); }

} // namespace voxlet::app::SystemColor
