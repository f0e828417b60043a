#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace voxlet::app {

// The colours every page and icon shares.
namespace Color {
// The brand colour: sRGB red 0.15, green 0.45, blue 0.95, opaque; the blue
// of every bundled icon (their "currentColor") and of the pages' accents.
const QColor& brandBlue();
// The text colour of the palette at the levels the pages use for secondary
// (50 %) and tertiary (25 %) text, and the primary colour at any opacity
// (the row highlights and keycaps).
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
QColor primary(const QPalette& palette, double opacity);
} // namespace Color

// The fonts of the pages, in pixel sizes (the sizes of the page designs are
// logical pixels, so they do not follow the desktop's point size).
namespace PageFont {
QFont headline();    // 13 px, bold
QFont subheadline(); // 11 px
QFont caption();     // 10 px
QFont body();        // 13 px
QFont title3();      // 15 px
QFont system(int pixelSize, QFont::Weight weight);
} // namespace PageFont

// Sets a label-like widget's text colour to the palette's secondary or
// tertiary level.
void useSecondaryText(QWidget& widget);
void useTertiaryText(QWidget& widget);
// The same levels taken from a given palette (the one of the widget's
// parent, say), so that a widget can go back and forth between them.
void usePrimaryText(QWidget& widget, const QPalette& palette);
void useSecondaryText(QWidget& widget, const QPalette& palette);

// Draws the checkable buttons inside `picker` as one segmented control: the
// chosen segment filled in the brand colour.
void styleAsSegments(QWidget& picker);

} // namespace voxlet::app
