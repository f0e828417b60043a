#include "Voxlet/UI/SettingsWindow/FormSection.hpp"

#include "Voxlet/UI/CombinedAccessible.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

// A metric of the desktop's style; a style that leaves it open gets the
// usual value.
int styleMetric(const QWidget& widget, QStyle::PixelMetric which, int fallback) {
    const int value = widget.style()->pixelMetric(which, nullptr, &widget);
    return value >= 0 ? value : fallback;
}

// The rounded panel behind the rows.
class Panel final : public QWidget {
public:
    explicit Panel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Color::primary(palette(), 0.1), 1.0));
        painter.setBrush(Color::primary(palette(), 0.035));
        const QRectF inside = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(inside, FormSection::panelCornerRadius, FormSection::panelCornerRadius);
    }
};

// A hairline between two rows.
class Divider final : public QWidget {
public:
    Divider(int indent, QWidget* parent) : QWidget(parent), indent_(indent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(indent_, 0, width() - indent_, 1), Color::primary(palette(), 0.1));
    }

private:
    int indent_;
};

} // namespace

FormSection::FormSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(styleMetric(*this, QStyle::PM_LayoutVerticalSpacing, 6));
    // Made empty: a label's text would settle its accessibility before the
    // heading role is given.
    title_ = new QLabel(this);
    presentAsOneAccessibleElement(*title_, QAccessible::Heading);
    title_->setAccessibleName(title);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title);
    title_->setFont(PageFont::system(11, QFont::DemiBold));
    layout->addWidget(title_);

    auto* panel = new Panel(this);
    panelLayout_ = new QVBoxLayout(panel);
    panelLayout_->setContentsMargins(0, 2, 0, 2);
    panelLayout_->setSpacing(0);
    layout->addWidget(panel);
}

void FormSection::addRow(QWidget* row, int dividerIndent) {
    if (rows_ > 0) panelLayout_->addWidget(new Divider(dividerIndent, panelLayout_->parentWidget()));
    row->setParent(panelLayout_->parentWidget());
    panelLayout_->addWidget(row);
    ++rows_;
}

QWidget* FormSection::addRow(const QString& title, const QString& detail, QWidget* control) {
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(styleMetric(*this, QStyle::PM_LayoutLeftMargin, 9), styleMetric(*this, QStyle::PM_LayoutTopMargin, 9),
                             styleMetric(*this, QStyle::PM_LayoutRightMargin, 9),
                             styleMetric(*this, QStyle::PM_LayoutBottomMargin, 9));
    line->setSpacing(styleMetric(*this, QStyle::PM_LayoutHorizontalSpacing, 6));

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(title, row);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(PageFont::body());
    texts->addWidget(titleLabel);
    if (!detail.isEmpty()) {
        auto* detailLabel = new QLabel(detail, row);
        detailLabel->setTextFormat(Qt::PlainText);
        detailLabel->setFont(PageFont::subheadline());
        detailLabel->setWordWrap(true);
        useSecondaryText(*detailLabel);
        texts->addWidget(detailLabel);
    }
    line->addLayout(texts, 1);
    if (control) {
        control->setParent(row);
        if (control->accessibleName().isEmpty()) control->setAccessibleName(title);
        titleLabel->setBuddy(control);
        line->addWidget(control, 0, Qt::AlignVCenter);
    }
    addRow(row);
    return row;
}

} // namespace voxlet::app
