#include "Voxlet/UI/Audio/DeviceRow.hpp"

#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>

namespace voxlet::app {

namespace {

// The row as one element: its name in place of its children's texts, the
// value the page gives, the selected state and the press that clicks it.
class DeviceRowAccessible final : public QAccessibleWidget {
public:
    explicit DeviceRowAccessible(DeviceRow* row) : QAccessibleWidget(row, QAccessible::Button), row_(row) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return row_->accessibleName();
        if (kind == QAccessible::Value) return row_->accessibleValue();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = row_->isSelected();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) row_->click();
    }

private:
    DeviceRow* row_;
};

QAccessibleInterface* deviceRowFactory(const QString&, QObject* object) {
    auto* row = dynamic_cast<DeviceRow*>(object);
    return row ? new DeviceRowAccessible(row) : nullptr;
}

} // namespace

DeviceRow::DeviceRow(const AudioDevice& device, bool isSelected, QWidget* parent)
    : SettingsRowButton(parent), device_(device), isSelected_(isSelected) {
    static const bool installed = [] {
        QAccessible::installFactory(deviceRowFactory);
        return true;
    }();
    (void)installed;
    const QString name = QString::fromStdString(device_.name);
    setAccessibleName(QStringLiteral("Select ") + name);

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 2, 8, 2);
    line->setSpacing(8);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setText(name);
    title->setFont(PageFont::body());
    line->addWidget(title, 0, Qt::AlignVCenter);
    line->addStretch(1);
    if (isSelected_) {
        checkmark_ = new QLabel(this);
        checkmark_->setObjectName(QStringLiteral("checkmark"));
        checkmark_->setPixmap(BundledIcon::pixmap(QStringLiteral("checkmark.circle.fill"), QSize(14, 14),
                                                  devicePixelRatioF(), Color::brandBlue()));
        line->addWidget(checkmark_, 0, Qt::AlignVCenter);
    }
    auto* type = new QLabel(this);
    type->setTextFormat(Qt::PlainText);
    type->setText(QString::fromStdString(device_.type));
    type->setFont(PageFont::caption());
    type->setFixedWidth(typeColumnWidth);
    type->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    useSecondaryText(*type);
    line->addWidget(type, 0, Qt::AlignVCenter);
    setMinimumHeight(28);
}

QString DeviceRow::accessibleValue() const {
    return isSelected_ ? QStringLiteral("Selected") : QStringLiteral("Not selected");
}

} // namespace voxlet::app
