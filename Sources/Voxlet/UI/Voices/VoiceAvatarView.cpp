/*
 * Draws a voice's initial on a tinted circle. The constructor reduces the name to one character
 * and fixes the size; each paint works out the tint again from the gender and the current palette,
 * so no colour is stored.
 */
#include "Voxlet/UI/Voices/VoiceAvatarView.hpp"

#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QPainter>
#include <QTextBoundaryFinder>

namespace voxlet::app {

namespace {

// The first user-perceived character, so an accented or composed initial
// stays whole.
QString firstCharacter(const QString& name) {
    if (name.isEmpty()) return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    // An "e" followed by a combining accent ends at 2, so both code units are kept; without a
    // boundary the first unit is taken.
    return name.left(end > 0 ? end : 1);
}

} // namespace

VoiceAvatarView::VoiceAvatarView(const QString& name, std::optional<VoiceGender> gender, bool isSelected, QWidget* parent)
    : QWidget(parent), letter_(firstCharacter(name)), gender_(gender), isSelected_(isSelected) {
    setFixedSize(side, side);
}

QColor VoiceAvatarView::tint(std::optional<VoiceGender> gender, const QPalette& palette) {
    if (!gender) return Color::secondaryText(palette);
    if (*gender == VoiceGender::male) return Color::brandBlue();
    return QColor::fromRgb(255, 45, 85); // the system pink
}

void VoiceAvatarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = tint();
    QColor fill = colour;
    // Scales the tint's own alpha: the opaque pink goes from 1.0 to 0.15.
    if (!isSelected_) fill.setAlphaF(colour.alphaF() * 0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(0, 0, side, side));
    painter.setFont(PageFont::system(11, QFont::DemiBold));
    // The circle was drawn without a pen, and text needs one.
    painter.setPen(isSelected_ ? QColor(Qt::white) : colour);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, letter_);
}

} // namespace voxlet::app
