#pragma once

#include "VoxletCore/Models/VoiceCatalog.hpp"

#include <QString>
#include <QWidget>

#include <optional>

namespace voxlet::app {

// The round initial of a voice on the Voices page: the first character of
// its name on a 32-pixel circle tinted by its gender (blue for male, pink
// for female, the secondary text colour without one). Selected, the circle
// is filled with the tint and the letter is white; otherwise the letter has
// the tint on the tint at 15 %. Only decoration: the row says all of it to
// assistive technology.
class VoiceAvatarView final : public QWidget {
public:
    static constexpr int side = 32;

    VoiceAvatarView(const QString& name, std::optional<VoiceGender> gender, bool isSelected, QWidget* parent = nullptr);

    // The tint for a gender, over the widget's palette.
    static QColor tint(std::optional<VoiceGender> gender, const QPalette& palette);

    const QString& letter() const { return letter_; }
    bool isSelected() const { return isSelected_; }
    QColor tint() const { return tint(gender_, palette()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString letter_;
    std::optional<VoiceGender> gender_;
    bool isSelected_;
};

} // namespace voxlet::app
