#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

namespace voxlet::app {

// The small controls of the overlay's capsule. None takes the focus; a
// button acts on the first click, the window never being active.

// A symbol on a faint circle (26 pixels), or bare in a 22-pixel square
// (the speed cluster's minus and plus).
class HUDSymbolButton final : public QAbstractButton {
public:
    enum class Shape { round, bare };
    HUDSymbolButton(const QString& symbol, const QString& identifier, const QString& label, Shape shape,
                    QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    Shape shape_;
};

// Nine level bars in 60 x 20 pixels. A new set of levels animates the bars
// linearly over 0.08 s from the heights on screen (at once under Reduce
// Motion); each frame repaints this rectangle and nothing else.
class HUDWaveform final : public QWidget {
public:
    explicit HUDWaveform(QWidget* parent = nullptr);
    void setLevels(const std::array<float, 9>& levels, bool captureReady);
    QSize sizeHint() const override { return {60, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The height of bar `index` for `level`: 6 before the first level,
    // then level^0.7 x 17 + 3, within 3...20.
    static double barHeight(float level, bool captureReady);
    // The heights on screen now.
    std::array<double, 9> displayedHeights() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    std::array<double, 9> from_{};
    std::array<double, 9> to_{};
    bool captureReady_ = false;
    QElapsedTimer clock_;
    QTimer frames_;
};

// A ring trimmed to three quarters, one turn every 0.8 s, at most 30
// frames a second.
class HUDActivitySpinner final : public QWidget {
public:
    explicit HUDActivitySpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QElapsedTimer clock_;
    QTimer frames_;
};

// The status dot, 7 pixels, with an orange glow while a recording hears.
class HUDStatusDot final : public QWidget {
public:
    explicit HUDStatusDot(QWidget* parent = nullptr);
    void setColours(QColor fill, QColor glow);
    QSize sizeHint() const override { return {11, 11}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor glow_;
};

// A capsule button holding a name and a chevron: the reading's voice.
class HUDVoiceCluster final : public QAbstractButton {
public:
    explicit HUDVoiceCluster(QWidget* parent = nullptr);
    void setVoice(const QString& name, bool expanded);
    QSize sizeHint() const override;
    // On a narrow screen the name gives way first, down to 52 pixels.
    QSize minimumSizeHint() const override { return {8 + 52 + 4 + 9 + 8, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    bool expanded_ = false;
};

} // namespace voxlet::app
