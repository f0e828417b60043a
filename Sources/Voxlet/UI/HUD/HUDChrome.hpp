#pragma once

#include "VoxletCore/Foundation/HUDEvent.hpp"

#include <QBoxLayout>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace voxlet::app {

// The capsule every overlay content sits in: the window colour at 0.9
// opacity under a one-pixel accent stroke, a soft shadow below, and the
// transparent margin of 24 pixels that the service's layout reserves for
// that shadow. (The other desktops' blurred material has no counterpart
// here; a compositor shows the capsule's translucency, and without one the
// window is cut to the capsule's shape.) Content goes into `contentLayout()`.
class HUDChrome : public QWidget {
public:
    struct Style {
        HUDAccent accent = HUDAccent::work;
        double cornerRadius = 22;
        QBoxLayout::Direction direction = QBoxLayout::LeftToRight;
        int spacing = 8;
        // Inside the capsule, on top of the margin.
        QMargins padding{14, 0, 14, 0};
        // The capsule's fixed height; 0 lets the content decide.
        int capsuleHeight = 44;
        int minCapsuleWidth = 176;
    };

    explicit HUDChrome(Style style, QWidget* parent = nullptr);

    QBoxLayout* contentLayout() const { return layout_; }
    HUDAccent accent() const { return style_.accent; }
    double cornerRadius() const { return style_.cornerRadius; }
    void setAccent(HUDAccent accent);
    // The content's size, never below the capsule's minimum.
    QSize sizeHint() const override;

    // The accent colours: success green, danger red, listen orange, work
    // purple, speak blue.
    static QColor accentColour(HUDAccent accent);
    // The text colour of `widget`'s palette at `opacity`.
    static QColor primary(const QWidget& widget, double opacity = 1);
    static QColor secondary(const QWidget& widget, double opacity = 1);
    // The overlay's points are logical pixels: sizes in pixels, not points,
    // or the 44-pixel capsule overflows at 96 dpi.
    static QFont font(int pixelSize, QFont::Weight weight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The capsule, drawn once per size, accent and palette: a level update
    // repaints the 60 x 20 waveform, and the chrome below it is then copied,
    // not drawn again.
    void drawChrome(QPainter& painter) const;

    Style style_;
    QBoxLayout* layout_;
    QPixmap cache_;
    QColor cachedWindowColour_;
    HUDAccent cachedAccent_ = HUDAccent::work;
};

} // namespace voxlet::app
