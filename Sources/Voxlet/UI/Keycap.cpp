#include "Voxlet/UI/Keycap.hpp"

#include "Voxlet/UI/CombinedAccessible.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QFontMetrics>
#include <algorithm>
#include <QHBoxLayout>
#include <QPainter>

namespace voxlet::app {

Keycap::Keycap(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
    setFont(PageFont::system(11, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Keycap::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(caption_) + 2 * horizontalPadding;
    return {std::max(width, minimumSide), std::max(metrics.height(), minimumSide)};
}

void Keycap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF key = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(Color::primary(palette(), 0.12), 0.5));
    painter.setBrush(Color::primary(palette(), 0.07));
    painter.drawRoundedRect(key, cornerRadius, cornerRadius);
    painter.setPen(Color::secondaryText(palette()));
    painter.drawText(rect(), Qt::AlignCenter, caption_);
}

KeycapRow::KeycapRow(const QStringList& captions, const QString& spokenText, QWidget* parent) : QWidget(parent) {
    presentAsOneAccessibleElement(*this, QAccessible::StaticText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (const auto& caption : captions) row->addWidget(new Keycap(caption, this), 0, Qt::AlignVCenter);
    setAccessibleName(spokenText);
}

} // namespace voxlet::app
