/*
 * Paints the overlay's small controls, each from a few values kept in the widget. Setters store
 * new values and request a repaint; paintEvent works out the picture from them, taking its colours
 * largely from HUDChrome. The waveform and the spinner also have a frame timer, which runs only
 * during a transition in the first and from construction on in the second. Both derive their
 * position from elapsed time, so a late frame makes the motion coarser but not slower.
 */
#include "Voxlet/UI/HUD/HUDControls.hpp"

#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/HUD/HUDChrome.hpp"
#include "Voxlet/UI/ReduceMotion.hpp"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace voxlet::app {

namespace {

// Centres a square of `pixelSize` in `box`: a 12-pixel symbol in a 26-pixel box starts at 7. The
// pixmap is requested for the widget's pixel ratio, and its whole pixel area is mapped onto that
// logical square. A null pixmap draws nothing.
void drawSymbol(QPainter& painter, const QWidget& widget, const QString& symbol, QRectF box, int pixelSize, QColor tint) {
    const QPixmap pixmap =
        BundledIcon::pixmap(symbol, QSize(pixelSize, pixelSize), widget.devicePixelRatioF(), tint);
    if (pixmap.isNull()) return;
    const QPointF origin(box.center().x() - pixelSize / 2.0, box.center().y() - pixelSize / 2.0);
    painter.drawPixmap(QRectF(origin, QSizeF(pixelSize, pixelSize)), pixmap, QRectF(pixmap.rect()));
}

} // namespace

HUDSymbolButton::HUDSymbolButton(const QString& symbol, const QString& identifier, const QString& label, Shape shape,
                                 QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), shape_(shape) {
    setObjectName(identifier);
    setAccessibleName(label);
    setToolTip(label);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // `shape_` is set in the initialiser list, so sizeHint can already answer for it here.
    setFixedSize(sizeHint());
}

void HUDSymbolButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

QSize HUDSymbolButton::sizeHint() const { return shape_ == Shape::round ? QSize(26, 26) : QSize(22, 22); }

void HUDSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (shape_ == Shape::round) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(HUDChrome::primary(*this, isDown() ? 0.22 : 0.12));
        painter.drawEllipse(box);
        drawSymbol(painter, *this, symbol_, box, 12, HUDChrome::primary(*this));
    } else {
        // secondary scales by 0.55, so 1.6 gives an alpha of 0.88 while the button is held down.
        drawSymbol(painter, *this, symbol_, box, 10, HUDChrome::secondary(*this, isDown() ? 1.6 : 1));
    }
}

HUDWaveform::HUDWaveform(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hud_recording_waveform"));
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    // 6 is also what barHeight returns before capture is ready, so the bars do not move when that
    // state is first set.
    from_.fill(6);
    to_.fill(6);
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { tick(); });
}

double HUDWaveform::barHeight(float level, bool captureReady) {
    // Before capture is ready the level is ignored. After that, level 0 gives 3, 0.5 about 13.5
    // and 1 gives 20. A negative level is raised to 0 first, because pow of a negative base with a
    // fractional exponent is not a number.
    if (!captureReady) return 6;
    const double v = std::pow(std::max(level, 0.0f), 0.7f) * 17 + 3;
    return std::min(std::max(v, 3.0), 20.0);
}

std::array<double, 9> HUDWaveform::displayedHeights() const {
    // An inactive timer means no transition is running, so the targets are what is shown. It also
    // keeps `clock_` from being read before setLevels has started it.
    if (!frames_.isActive()) return to_;
    // Goes from 0 to 1 over 80 ms and stays there. A bar going from 6 to 20 stands at 13 after 40
    // ms.
    const double t = std::min(1.0, double(clock_.elapsed()) / 80.0);
    std::array<double, 9> heights{};
    for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = from_[i] + (to_[i] - from_[i]) * t;
    return heights;
}

void HUDWaveform::setLevels(const std::array<float, 9>& levels, bool captureReady) {
    // Must be read before `to_` is overwritten below; otherwise new levels arriving during a
    // transition would make the bars jump.
    const auto onScreen = displayedHeights();
    captureReady_ = captureReady;
    for (std::size_t i = 0; i < levels.size(); ++i) to_[i] = barHeight(levels[i], captureReady);
    if (ReduceMotion::isEnabled()) {
        // With the timer stopped, displayedHeights returns `to_`, so the new heights show at the
        // next paint.
        frames_.stop();
    } else {
        from_ = onScreen;
        clock_.restart();
        if (!frames_.isActive()) frames_.start();
    }
    update();
}

void HUDWaveform::tick() {
    // Stopping before the repaint makes the last frame draw exactly `to_`.
    if (clock_.elapsed() >= 80) frames_.stop();
    update();
}

void HUDWaveform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(captureReady_ ? 1.0 : 0.7);
    painter.setPen(Qt::NoPen);
    // Dividing by secondary's own factor of 0.55 makes the colour's alpha 0.35; the painter's
    // opacity of 0.7 then brings it to about 0.25.
    painter.setBrush(captureReady_ ? HUDChrome::accentColour(HUDAccent::listen)
                                   : HUDChrome::secondary(*this, 0.35 / 0.55));
    const auto heights = displayedHeights();
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const double h = heights[i];
        // Bars 4 wide at steps of 7: the ninth starts at 56 and ends at 60, the widget's full
        // width. Each is centred vertically, so it grows both ways.
        const QRectF bar(double(i) * 7, (height() - h) / 2, 4, h);
        painter.drawRoundedRect(bar, 2, 2);
    }
}

HUDActivitySpinner::HUDActivitySpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    setAccessibleName(QString());
    clock_.start();
    frames_.setInterval(33);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { update(); });
    frames_.start();
}

void HUDActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fraction of the current turn: after 1000 ms, 0.2 s into the second turn, it is 0.25, or
    // 90 degrees.
    const double turn = std::fmod(double(clock_.elapsed()) / 1000.0, 0.8) / 0.8;
    // The origin moves to the centre before the rotation, so the ring turns in place.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(turn * 360);
    QPen pen(HUDChrome::primary(*this, 0.7), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // A radius of 6 plus half the 2-pixel pen reaches 7, just the edge of the 14-pixel widget.
    const QRectF ring(-6, -6, 12, 12);
    // From 12 % to 88 % of the circle, in sixteenths of a degree.
    painter.drawArc(ring, int(-0.12 * 360 * 16), int(-0.76 * 360 * 16));
}

HUDStatusDot::HUDStatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }

void HUDStatusDot::setColours(QColor fill, QColor glow) {
    if (fill == fill_ && glow == glow_) return;
    fill_ = fill;
    glow_ = glow;
    update();
}

void HUDStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    if (glow_.alpha() > 0) {
        // The glow keeps its full colour out to 2.75 pixels, which lies under the dot of radius
        // 3.5, and fades to nothing at 5.5, the widget's edge. It is painted first so that the dot
        // covers its middle.
        QRadialGradient gradient(centre, 5.5);
        gradient.setColorAt(0.5, glow_);
        QColor clear = glow_;
        clear.setAlpha(0);
        gradient.setColorAt(1, clear);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, 5.5, 5.5);
    }
    painter.setBrush(fill_);
    painter.drawEllipse(centre, 3.5, 3.5);
}

HUDVoiceCluster::HUDVoiceCluster(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("hud_reading_voice"));
    setFocusPolicy(Qt::NoFocus);
    setFont(HUDChrome::font(12, QFont::DemiBold));
    setFixedHeight(26);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void HUDVoiceCluster::setVoice(const QString& name, bool expanded) {
    // Only the name affects the width. Expanding changes just the chevron and the fill, so the
    // layout need not ask for the size again.
    const bool resized = name != name_;
    name_ = name;
    expanded_ = expanded;
    setAccessibleName(QStringLiteral("Voice ") + name);
    if (resized) updateGeometry();
    update();
}

QSize HUDVoiceCluster::sizeHint() const {
    // Left padding 8, text of at least 52, gap 4, chevron 9, right padding 8: at least 81 in all.
    // minimumSizeHint and paintEvent use the same numbers, so they must change together.
    const int text = std::max(QFontMetrics(font()).horizontalAdvance(name_), 52);
    return {8 + text + 4 + 9 + 8, 26};
}

void HUDVoiceCluster::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.5-pixel pen, so that the outline is not clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(HUDChrome::primary(*this, 0.12), 0.5));
    painter.setBrush(HUDChrome::primary(*this, expanded_ ? 0.14 : 0.08));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QRectF textBox(8, 0, width() - 8 - 4 - 9 - 8, height());
    painter.setPen(HUDChrome::primary(*this, 0.92));
    // One line: a name longer than the room is cut with an ellipsis.
    const QString shown = QFontMetrics(font()).elidedText(name_, Qt::ElideRight, int(textBox.width()));
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    drawSymbol(painter, *this, expanded_ ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
               QRectF(width() - 8 - 9, 0, 9, height()), 9, HUDChrome::secondary(*this));
}

} // namespace voxlet::app
