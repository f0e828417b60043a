#pragma once

#include <QWidget>

namespace voxlet::app {

// A thin progress bar, 6 px high and as wide as offered: a faint capsule
// track and an orange capsule over the fraction done. Its accessible value
// (the description) is the percentage followed by " percent".
class SetupLinearProgress final : public QWidget {
public:
    static constexpr int barHeight = 6;

    explicit SetupLinearProgress(double progress, QWidget* parent = nullptr);

    void setProgress(double progress);
    double progress() const { return progress_; }

    // The fraction drawn: below 0 or not a number counts as 0, above 1 as 1.
    static double clamped(double fraction);
    // The whole percentage shown: 0 below 0 (or not a number), else
    // min(fraction, 1) × 100 truncated toward zero.
    static int percentage(double fraction);
    static QString accessibilityValue(double fraction);

    QSize sizeHint() const override { return {200, barHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress_ = 0;
};

} // namespace voxlet::app
