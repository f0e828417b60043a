#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/CombinedAccessible.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

SettingsPageHeader::SettingsPageHeader(SettingsTab tab, const QString& purpose, std::optional<QString> iconName,
                                       std::optional<QString> caption, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromStdString(tab.pageIdentifier()));
    presentAsOneAccessibleElement(*this, QAccessible::Heading);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);

    if (iconName) {
        const QSize side(iconSide, iconSide);
        QPixmap drawn = BundledIcon::pixmap(*iconName, side, devicePixelRatioF());
        if (drawn.isNull()) {
            drawn = BundledIcon::pixmap(QString::fromLatin1(fallbackIconName), side, devicePixelRatioF(),
                                        Color::brandBlue());
            showsFallback_ = true;
        }
        icon_ = new QLabel(this);
        icon_->setFixedSize(side);
        icon_->setPixmap(drawn);
        row->addWidget(icon_, 0, Qt::AlignVCenter);
    }

    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(textSpacing);
    title_ = textLabel(qs(tab.displayName()), PageFont::headline(), this);
    column->addWidget(title_);
    purpose_ = textLabel(purpose, PageFont::subheadline(), this);
    purpose_->setWordWrap(true);
    purpose_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    useSecondaryText(*purpose_);
    column->addWidget(purpose_);
    if (caption) {
        caption_ = textLabel(*caption, PageFont::caption(), this);
        useSecondaryText(*caption_);
        column->addWidget(caption_);
    }
    row->addLayout(column, 1);

    QStringList spoken{title_->text(), purpose};
    if (caption) spoken << *caption;
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

} // namespace voxlet::app
