/*
 * Lays out one row of a panel, symbol, texts and optional trailing widget from left to right, and
 * makes the line that separates two rows. The constructor and other setup views share symbol() for
 * their icons.
 */
#include "Voxlet/UI/Setup/SetupListRow.hpp"

#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/Setup/SetupStyle.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace voxlet::app {

QLabel* SetupListRow::symbol(const QString& icon, const QColor& colour, int side, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Rendered once for the parent's pixel ratio, or at 1.0 when there is no parent to ask.
    label->setPixmap(BundledIcon::pixmap(icon, QSize(side, side), parent ? parent->devicePixelRatioF() : 1.0, colour));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

SetupListRow::SetupListRow(const QString& icon, const QColor& iconColor, const QString& title, const QString& detail,
                           const QString& accessibilityIdentifier, QWidget* trailing, QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
    setObjectName(accessibilityIdentifier);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* mark = symbol(icon, iconColor, 20, this);
    // Wider than the 20 px symbol, and part of dividerIndent: margin 14, symbol 28 and spacing 12
    // make 54. Change one and the dividers no longer start at the texts.
    mark->setFixedWidth(28);
    row->addWidget(mark);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    title_ = new QLabel(title, this);
    title_->setFont(SetupStyle::rowTitleFont());
    texts->addWidget(title_);
    detail_ = new QLabel(detail, this);
    detail_->setFont(SetupStyle::rowDetailFont());
    detail_->setWordWrap(true);
    useSecondaryText(*detail_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    if (trailing_) {
        // The row owns the trailing widget from here, whoever made it.
        trailing_->setParent(this);
        row->addWidget(trailing_, 0, Qt::AlignVCenter);
    }
}

QWidget* SetupListRow::divider(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(dividerIndent, 0, 0, 0);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // HexArgb keeps the stroke's alpha, which the plain colour name would drop. The colour is read
    // once, when the divider is made.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(SetupStyle::panelStroke(holder->palette()).name(QColor::HexArgb)));
    layout->addWidget(line);
    return holder;
}

} // namespace voxlet::app
