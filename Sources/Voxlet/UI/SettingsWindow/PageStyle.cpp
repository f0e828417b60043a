#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QApplication>
#include <QWidget>

namespace voxlet::app {

namespace Color {

const QColor& brandBlue() {
    static const QColor colour = QColor::fromRgbF(0.15f, 0.45f, 0.95f, 1.0f);
    return colour;
}

QColor primary(const QPalette& palette, double opacity) {
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QColor secondaryText(const QPalette& palette) { return primary(palette, 0.5); }

QColor tertiaryText(const QPalette& palette) { return primary(palette, 0.25); }

} // namespace Color

namespace PageFont {

QFont system(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont headline() { return system(13, QFont::Bold); }
QFont subheadline() { return system(11, QFont::Normal); }
QFont caption() { return system(10, QFont::Normal); }
QFont body() { return system(13, QFont::Normal); }
QFont title3() { return system(15, QFont::Normal); }

} // namespace PageFont

namespace {

void useTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    // A label inside a button draws with the button's foreground role; a
    // disabled button keeps the palette's disabled text.
    palette.setColor(QPalette::Active, QPalette::ButtonText, colour);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
    widget.setPalette(palette);
}

} // namespace

void useSecondaryText(QWidget& widget) { useTextColour(widget, Color::secondaryText(widget.palette())); }

void useTertiaryText(QWidget& widget) { useTextColour(widget, Color::tertiaryText(widget.palette())); }

void usePrimaryText(QWidget& widget, const QPalette& palette) {
    useTextColour(widget, palette.color(QPalette::WindowText));
}
void useSecondaryText(QWidget& widget, const QPalette& palette) {
    useTextColour(widget, Color::secondaryText(palette));
}

void styleAsSegments(QWidget& picker) {
    // The chosen segment in the brand colour with white text, the others in
    // the button colour: the choice never reads as the disabled one.
    const QString blue = Color::brandBlue().name();
    picker.setStyleSheet(
        QStringLiteral("QPushButton { background: palette(button); color: palette(button-text);"
                       " border: 1px solid palette(mid); padding: 3px 10px; }"
                       "QPushButton:checked { background: %1; color: white; border-color: %1; }"
                       "QPushButton:disabled { color: palette(mid); }"
                       "QPushButton:checked:disabled { background: palette(mid); color: palette(button); }")
            .arg(blue));
}

} // namespace voxlet::app
