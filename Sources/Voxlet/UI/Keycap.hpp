#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace voxlet::app {

// One key of a hot key drawn as a keycap: the caption (11 px, medium,
// secondary colour) on a rounded key of the primary colour at 7 % with a
// hairline border at 12 %; at least 18 by 18 pixels, 4 pixels of room on
// either side of the caption.
class Keycap final : public QWidget {
public:
    static constexpr int minimumSide = 18;
    static constexpr int horizontalPadding = 4;
    static constexpr double cornerRadius = 4;

    explicit Keycap(const QString& caption, QWidget* parent = nullptr);
    const QString& caption() const { return caption_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

// A hot key as a row of keycaps, 3 pixels apart; assistive technology hears
// it as one text, `spokenText` (the hot key's description).
class KeycapRow final : public QWidget {
public:
    static constexpr int spacing = 3;

    KeycapRow(const QStringList& captions, const QString& spokenText, QWidget* parent = nullptr);
};

} // namespace voxlet::app
