/*
 * Paints a fraction as a capsule bar and speaks it as a percentage. The value is kept as given and
 * brought into range where it is used: clamped() for the width drawn, percentage() for the text.
 */
#include "Voxlet/UI/Setup/SetupLinearProgress.hpp"

#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/Setup/SetupStyle.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace voxlet::app {

SetupLinearProgress::SetupLinearProgress(double progress, QWidget* parent) : QWidget(parent) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setProgress(progress);
}

void SetupLinearProgress::setProgress(double progress) {
    progress_ = progress;
    setAccessibleDescription(accessibilityValue(progress));
    update();
}

double SetupLinearProgress::clamped(double fraction) {
    // Not a number has to be caught by name: it compares false with everything and would pass
    // through std::min.
    if (std::isnan(fraction) || fraction < 0) return 0;
    return std::min(fraction, 1.0);
}

int SetupLinearProgress::percentage(double fraction) {
    if (std::isnan(fraction) || fraction < 0) return 0;
    // Truncated, so 100 appears only once the fraction reaches 1: 0.999 gives 99.
    return static_cast<int>(std::trunc(std::min(fraction, 1.0) * 100));
}

QString SetupLinearProgress::accessibilityValue(double fraction) {
    return QString::number(percentage(fraction)) + QStringLiteral(" percent");
}

void SetupLinearProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), barHeight);
    QPainterPath whole;
    whole.addRoundedRect(track, barHeight / 2.0, barHeight / 2.0);
    painter.fillPath(whole, Color::primary(palette(), 0.08));
    // At 200 px wide, 0.25 fills 50 px; at 0 the track stands alone.
    const double done = clamped(progress_) * width();
    if (done <= 0) return;
    QPainterPath bar;
    bar.addRoundedRect(QRectF(0, 0, done, barHeight), barHeight / 2.0, barHeight / 2.0);
    painter.fillPath(bar, SetupStyle::downloadTint());
}

} // namespace voxlet::app
