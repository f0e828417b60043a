/*
 * Gives the setup views their colours and fonts in one place. Functions that take a palette work
 * from the one passed in, so a caller that asks again while painting follows a palette change.
 */
#include "Voxlet/UI/Setup/SetupStyle.hpp"

#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

namespace voxlet::app::SetupStyle {

namespace {
QColor withAlpha(QColor colour, double opacity) {
    // Scales the alpha already there instead of replacing it: a colour at 0.8 taken at 0.5 ends at
    // 0.4.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}
} // namespace

QColor panelFill(const QPalette& palette) { return withAlpha(palette.color(QPalette::Window), 0.5); }
QColor panelStroke(const QPalette& palette) { return withAlpha(Color::secondaryText(palette), 0.15); }
QColor downloadTint() { return QColor(255, 149, 0); }
QColor primaryButtonTint() { return Color::brandBlue(); }
QColor linkTint(const QPalette& palette) { return palette.color(QPalette::Link); }
QColor iconPending() { return Color::brandBlue(); }
QColor iconComplete() { return QColor(52, 199, 89); }
QColor iconError() { return QColor(255, 149, 0); }
QColor quickStartListen() { return QColor(255, 149, 0); }
QColor quickStartRead() { return QColor(0, 122, 255); }
QFont brandTitleFont() { return PageFont::system(17, QFont::Bold); }
QFont sectionTitleFont() { return PageFont::system(15, QFont::DemiBold); }
// The title and detail fonts of a list row, meant to be used together.
QFont rowTitleFont() { return PageFont::system(13, QFont::Medium); }
QFont rowDetailFont() { return PageFont::system(10, QFont::Normal); }

} // namespace voxlet::app::SetupStyle
