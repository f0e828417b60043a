/*
 * Draws a whole list row inside a single button and describes it to assistive technology. The
 * row's look comes from one content value: setting it asks for a new layout or only a repaint,
 * depending on what differs. The height calculation and the painting walk through the same title,
 * detail and status blocks with the same fonts, spacing and text width, so a change to one has to
 * be made in the other. The accessible interface reads the same content and turns its press action
 * into a normal click.
 */
#include "Voxlet/UI/Models/ModelRowButton.hpp"

#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace voxlet::app {

namespace {

// Marks the widgets that the accessibility factory below should handle; the constructor sets it.
constexpr const char* rowProperty = "voxletModelRow";
const QString activeMark = QStringLiteral("\u2713 Active");

// Used for measuring as well as painting. The two weights can differ in size, which is why a
// change of active counts as a reflow in setContent.
QFont titleFont(bool active) {
    return PageFont::system(13, active ? QFont::DemiBold : QFont::Normal);
}
QFont trailingFont() { return PageFont::system(12, QFont::Medium); }

// Presents the row as one button without children, since its texts are painted and there are no
// child widgets to expose.
class ModelRowAccessible final : public QAccessibleWidget {
public:
    explicit ModelRowAccessible(ModelRowButton* row) : QAccessibleWidget(row, QAccessible::Button) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        const auto* row = static_cast<const ModelRowButton*>(widget());
        if (kind == QAccessible::Value) return row->content().accessibleValue;
        if (kind == QAccessible::Name) return row->accessibleName();
        if (kind == QAccessible::Description) return row->accessibleDescription();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* row = static_cast<const ModelRowButton*>(widget());
        s.selectable = true;
        s.selected = row->content().active;
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Goes through click(), so a press from assistive technology reaches the same clicked handlers
    // as the mouse.
    void doAction(const QString& name) override {
        if (name == pressAction()) static_cast<ModelRowButton*>(widget())->click();
    }
};

// Qt offers this factory objects of other classes too; returning null leaves those to the other
// factories.
QAccessibleInterface* rowFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(rowProperty).isValid()) return nullptr;
    if (auto* row = dynamic_cast<ModelRowButton*>(object)) return new ModelRowAccessible(row);
    return nullptr;
}

} // namespace

ModelRowButton::ModelRowButton(QWidget* parent) : SettingsRowButton(parent) {
    // A function-local static is initialised once, so the factory is installed with the first row
    // and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(rowFactory);
        return true;
    }();
    (void)installed;
    setProperty(rowProperty, true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Equal content returns early, so callers may refresh rows freely. The status counts towards a
// reflow only by its presence: it takes one line whatever its text says, and a new text needs just
// a repaint.
void ModelRowButton::setContent(Content content) {
    if (content == content_) return;
    const bool reflow = content.title != content_.title || content.detail != content_.detail ||
                        content.status.has_value() != content_.status.has_value() ||
                        content.trailing != content_.trailing || content.active != content_.active;
    content_ = std::move(content);
    if (reflow) updateGeometry();
    update();
}

// The active mark takes precedence over the action word, as it does in paintEvent.
int ModelRowButton::trailingWidth() const {
    const QFontMetrics metrics(trailingFont());
    if (content_.active) return metrics.horizontalAdvance(activeMark);
    return content_.trailing ? metrics.horizontalAdvance(*content_.trailing) : 0;
}

// The width left for title, detail and status. At a width of 320 without trailing text or chevron,
// 22 for padding and 12 for spacing leave 286; a chevron takes 20 more and leaves 266. The floor
// of 40 keeps very narrow rows from yielding a zero or negative width.
int ModelRowButton::textWidth(int width) const {
    int used = 2 * horizontalPadding + trailingWidth() + trailingSpacing;
    if (content_.disclosure) used += chevronWidth + 8;
    return std::max(40, width - used);
}

int ModelRowButton::heightForWidth(int width) const {
    const int available = textWidth(width);
    int height = 2 * verticalPadding + QFontMetrics(titleFont(content_.active)).height();
    if (!content_.detail.isEmpty()) {
        // The rectangle's height of 10000 is just room to wrap in; only the width limits the text.
        const QRect detail = QFontMetrics(PageFont::caption())
                                 .boundingRect(QRect(0, 0, available, 10000), Qt::TextWordWrap, content_.detail);
        height += lineSpacing + detail.height();
    }
    if (content_.status) height += lineSpacing + QFontMetrics(PageFont::caption()).height();
    return height;
}

// Before layout a widget's width says little, so the hint assumes at least 320: a width of 250 is
// measured as 320, one of 500 as 500.
QSize ModelRowButton::sizeHint() const {
    const int width = std::max(320, this->width());
    return {width, heightForWidth(width)};
}

QSize ModelRowButton::minimumSizeHint() const { return {200, heightForWidth(200)}; }

void ModelRowButton::paintEvent(QPaintEvent* event) {
    // The base class paints first, so that the row's content lies on top of whatever it draws.
    SettingsRowButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int x = horizontalPadding;
    int y = verticalPadding;
    const int available = textWidth(width());
    if (content_.disclosure) {
        // A chevron pointing right when closed, down when open.
        painter.setPen(QPen(Color::secondaryText(palette()), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // With a row height of 50 the centre is (17, 25): the open chevron runs from (13, 23)
        // through (17, 27) to (21, 23), the closed one from (15, 21) through (19, 25) to (15, 29).
        const QPointF centre(x + chevronWidth / 2.0, height() / 2.0);
        QPainterPath path;
        if (*content_.disclosure) {
            path.moveTo(centre + QPointF(-4, -2));
            path.lineTo(centre + QPointF(0, 2));
            path.lineTo(centre + QPointF(4, -2));
        } else {
            path.moveTo(centre + QPointF(-2, -4));
            path.lineTo(centre + QPointF(2, 0));
            path.lineTo(centre + QPointF(-2, 4));
        }
        painter.drawPath(path);
        // Moves the texts by the same 20 pixels that textWidth takes off for a chevron.
        x += chevronWidth + 8;
    }
    const QFont title = titleFont(content_.active);
    painter.setFont(title);
    painter.setPen(palette().color(QPalette::WindowText));
    const int titleHeight = QFontMetrics(title).height();
    // The title stays on one line and is cut with an ellipsis, whereas the detail below wraps.
    painter.drawText(QRect(x, y, available, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(title).elidedText(content_.title, Qt::ElideRight, available));
    y += titleHeight;
    painter.setFont(PageFont::caption());
    if (!content_.detail.isEmpty()) {
        y += lineSpacing;
        const QRect bounds = QFontMetrics(PageFont::caption())
                                 .boundingRect(QRect(0, 0, available, 10000), Qt::TextWordWrap, content_.detail);
        painter.setPen(Color::secondaryText(palette()));
        painter.drawText(QRect(x, y, available, bounds.height()), Qt::TextWordWrap | Qt::AlignLeft, content_.detail);
        y += bounds.height();
    }
    if (content_.status) {
        y += lineSpacing;
        const int lineHeight = QFontMetrics(PageFont::caption()).height();
        painter.setPen(content_.statusColor);
        painter.drawText(QRect(x, y, available, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, *content_.status);
    }
    const QString trailing = content_.active ? activeMark : content_.trailing.value_or(QString());
    if (!trailing.isEmpty()) {
        painter.setFont(trailingFont());
        painter.setPen(content_.active ? Color::brandBlue() : content_.trailingColor);
        // Centred on the full row height, not on the title line; textWidth has kept this strip
        // free of the other texts.
        painter.drawText(QRect(0, 0, width() - horizontalPadding, height()), Qt::AlignRight | Qt::AlignVCenter,
                         trailing);
    }
}

void ModelRowButton::enterEvent(QEnterEvent* event) {
    SettingsRowButton::enterEvent(event);
    if (onHover) onHover(true);
}

void ModelRowButton::leaveEvent(QEvent* event) {
    SettingsRowButton::leaveEvent(event);
    if (onHover) onHover(false);
}

} // namespace voxlet::app
