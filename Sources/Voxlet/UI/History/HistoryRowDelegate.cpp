/*
 * Measures and paints the rows of the History list, and turns mouse releases and tool tip requests
 * on them into callbacks. sizeHint and paint break a record's text with the same font and the same
 * width rule, so the height reserved can match the lines drawn. Whether a row is expanded, hovered
 * or copied is asked through the hooks on each call, and an unset hook counts as no. Painting,
 * tool tips and clicks share the same button rectangles. Only a collapsed row's measured height is
 * kept, in the model's own row.
 */
#include "Voxlet/UI/History/HistoryRowDelegate.hpp"

#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/History/HistoryListModel.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

namespace voxlet::app {

namespace {

constexpr int buttonSpacing = 6;
constexpr int lineSpacing = 4;
// Shared by collapsedLineCount and paint: with different limits, a row's measured height would no
// longer match the lines drawn in it.
constexpr int collapsedLines = 2;

// The text laid out in `width`: its lines, at most `maxLines` (0: all).
struct Laid {
    // Holds at least one entry once layOut returns, an empty string for an empty text, so a row
    // without text still takes one line's height.
    std::vector<QString> lines;
    bool truncated = false;
};

// With maxLines 2 and a text that wraps to five lines, the first line is cut where it wraps and
// the second is the whole remainder, elided to the width. With 0 the limit is never met and the
// text is wrapped to its end.
Laid layOut(const QString& text, const QFont& font, int width, int maxLines) {
    Laid laid;
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A very narrow row can make the width zero or negative, so the line gets at least one
        // pixel.
        line.setLineWidth(std::max(1, width));
        if (maxLines > 0 && int(laid.lines.size()) == maxLines - 1) {
            // The last line shown takes the rest, elided.
            const QString rest = text.mid(line.textStart());
            const QString elided = QFontMetrics(font).elidedText(QString(rest).replace('\n', ' '), Qt::ElideRight, width);
            laid.truncated = elided != rest;
            laid.lines.push_back(elided);
            break;
        }
        // A wrapped line can end in the space it was broken at, which trimming drops.
        laid.lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (laid.lines.empty()) laid.lines.push_back(QString());
    return laid;
}

// How many lines the collapsed row shows: one when the text fits its first
// line, else two (the second elided). The count alone needs no eliding.
int collapsedLineCount(const QString& text, const QFont& font, int width) {
    // Breaks lines as layOut does, with the same one pixel minimum, so both reach the same count
    // for a collapsed row. It stops after the second line, so a long text is not wrapped to its
    // end just to be measured.
    QTextLayout layout(text, font);
    layout.beginLayout();
    int lines = 0;
    while (lines < collapsedLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1, width));
        ++lines;
    }
    layout.endLayout();
    return std::max(lines, 1);
}

void drawButton(QPainter& painter, const QRect& rect, const QString& icon, const QColor& tint, const QPalette& palette) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), 4, 4);
    QColor background = Color::secondaryText(palette);
    background.setAlphaF(0.1);
    painter.fillPath(path, background);
    const QSize side(12, 12);
    const QPixmap pixmap = BundledIcon::pixmap(icon, side, painter.device()->devicePixelRatioF(), tint);
    // In a 20 pixel button starting at 0 the centre is 9, so the 12 pixel icon starts at 4 and
    // leaves 4 pixels on either side.
    painter.drawPixmap(QRect(rect.center() - QPoint(5, 5), side), pixmap);
}

} // namespace

HistoryRowDelegate::HistoryRowDelegate(Hooks hooks, QObject* parent) : QStyledItemDelegate(parent), hooks_(std::move(hooks)) {}

QRect HistoryRowDelegate::copyButtonRect(const QRect& rowRect) {
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a row from 0 to 399
    // the button covers 372 to 391, leaving the 8 pixels of padding.
    return QRect(rowRect.right() - horizontalPadding - buttonSide + 1, rowRect.top() + verticalPadding, buttonSide,
                 buttonSide);
}

QRect HistoryRowDelegate::recomputeButtonRect(const QRect& rowRect, bool offered) {
    // An empty rectangle contains no point, so callers can test it for a hit without asking first
    // whether the button is offered.
    if (!offered) return {};
    return copyButtonRect(rowRect).translated(-(buttonSide + buttonSpacing), 0);
}

bool HistoryRowDelegate::showsButtons(const QModelIndex& index) const {
    const auto* model = dynamic_cast<const HistoryListModel*>(index.model());
    const auto* row = model ? model->rowOf(index) : nullptr;
    if (row == nullptr) return false;
    // The copied mark keeps the buttons up after the pointer has left, so the checkmark can still
    // be seen.
    return (hooks_.isHovered && hooks_.isHovered(index)) || (hooks_.isCopied && hooks_.isCopied(row->id));
}

// Takes 70 pixels off the row: 16 of padding, 40 for two buttons, 6 between them and 8 between
// text and buttons. A row 400 wide leaves 330 for the text.
int HistoryRowDelegate::textWidth(const QRect& rowRect) const {
    // Room is kept for both buttons, so the text does not reflow on hover.
    return rowRect.width() - 2 * horizontalPadding - 2 * buttonSide - buttonSpacing - 8;
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = dynamic_cast<const HistoryListModel*>(index.model());
    const auto* row = model ? model->rowOf(index) : nullptr;
    if (row == nullptr) return QSize(option.rect.width(), sectionHeight);
    const int width = option.widget ? option.widget->width() - 24 : 400;
    const bool expanded = hooks_.isExpanded && hooks_.isExpanded(row->id);
    // The view asks again for every row it knows of at each layout; a
    // collapsed row keeps its height until the width changes.
    if (!expanded && row->measuredWidth == width) return QSize(width, row->measuredHeight);
    const QFont body = PageFont::body();
    // Only the number of lines matters here. An expanded row has to be wrapped in full to get it.
    const int lines = expanded ? int(layOut(model->textOf(*row), body, textWidth(QRect(0, 0, width, 0)), 0).lines.size())
                               : collapsedLineCount(model->textOf(*row), body, textWidth(QRect(0, 0, width, 0)));
    const int textHeight = lines * QFontMetrics(body).lineSpacing();
    // The 4 added to the padding matches the 2 pixels paint leaves above the text, with as much
    // below. With a line spacing of 17 and a caption height of 14, two lines give 8 + 4 + 34 + 4 +
    // 14 = 64.
    const int height = std::max(verticalPadding * 2 + 4 + textHeight + lineSpacing + QFontMetrics(PageFont::caption()).height(),
                                buttonSide + 2 * verticalPadding);
    // An expanded height is not stored, so the collapsed one is still there when the row closes
    // again.
    if (!expanded) {
        row->measuredWidth = width;
        row->measuredHeight = height;
    }
    return QSize(width, height);
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = dynamic_cast<const HistoryListModel*>(index.model());
    if (model == nullptr) return;
    painter->save();
    const QPalette& palette = option.palette;
    const auto* row = model->rowOf(index);
    // No row means the index is a day, which gets its title and nothing else.
    if (row == nullptr) {
        painter->setFont(PageFont::headline());
        painter->setPen(Color::secondaryText(palette));
        painter->drawText(option.rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0),
                          Qt::AlignVCenter | Qt::AlignLeft, model->data(index).toString());
        painter->restore();
        return;
    }
    // A selected row in the desktop's selection colour, its texts and
    // buttons in the colour drawn on it.
    const bool selected = option.state & QStyle::State_Selected;
    // The highlight follows the window's state, so a selection in an inactive window takes the
    // palette's inactive colours.
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    QColor text = palette.color(QPalette::Text);
    QColor secondary = Color::secondaryText(palette);
    if (selected) {
        painter->fillRect(option.rect, palette.color(group, QPalette::Highlight));
        text = palette.color(group, QPalette::HighlightedText);
        secondary = text;
        secondary.setAlphaF(0.75);
    } else if (hooks_.isHovered && hooks_.isHovered(index)) {
        painter->fillRect(option.rect, Color::primary(palette, 0.04));
    }
    const QRect content = option.rect.adjusted(horizontalPadding, verticalPadding + 2, -horizontalPadding, -verticalPadding);
    const bool expanded = hooks_.isExpanded && hooks_.isExpanded(row->id);
    const QFont body = PageFont::body();
    const QFontMetrics bodyMetrics(body);
    const auto laid = layOut(model->textOf(*row), body, textWidth(option.rect), expanded ? 0 : collapsedLines);
    painter->setFont(body);
    painter->setPen(text);
    int y = content.top();
    for (const auto& line : laid.lines) {
        // drawText takes the baseline at a point, so the ascent is added to the line's top.
        painter->drawText(QPoint(content.left(), y + bodyMetrics.ascent()), line);
        y += bodyMetrics.lineSpacing();
    }
    y += lineSpacing;
    const QFont caption = PageFont::caption();
    painter->setFont(caption);
    painter->setPen(secondary);
    const int captionHeight = QFontMetrics(caption).height();
    // The time and the model share this rectangle, one at each end, and it stops short of the
    // buttons just as the text does.
    const QRect captionRect(content.left(), y, textWidth(option.rect), captionHeight);
    painter->drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter, model->data(index, HistoryListModel::TimeRole).toString());
    if (!row->model.isEmpty()) painter->drawText(captionRect, Qt::AlignRight | Qt::AlignVCenter, row->model);

    if (showsButtons(index)) {
        const bool copied = hooks_.isCopied && hooks_.isCopied(row->id);
        if (row->recomputable) {
            drawButton(*painter, recomputeButtonRect(option.rect, true), QStringLiteral("arrow.clockwise"), text,
                       palette);
        }
        drawButton(*painter, copyButtonRect(option.rect), copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                   copied ? QColor(52, 199, 89) : text, palette);
    }
    painter->restore();
}

QString HistoryRowDelegate::buttonHelp(const QModelIndex& index, const QRect& rowRect, const QPoint& at) const {
    const auto* model = dynamic_cast<const HistoryListModel*>(index.model());
    const auto* row = model ? model->rowOf(index) : nullptr;
    if (row == nullptr || !showsButtons(index)) return {};
    if (copyButtonRect(rowRect).contains(at)) {
        const bool copied = hooks_.isCopied && hooks_.isCopied(row->id);
        return copied ? QStringLiteral("Copied!") : QStringLiteral("Copy to clipboard");
    }
    if (recomputeButtonRect(rowRect, row->recomputable).contains(at)) return QStringLiteral("Transcribe again");
    return {};
}

bool HistoryRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (event == nullptr || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString help = buttonHelp(index, option.rect, event->pos());
    // Moving from a button to the rest of the row has to take down a tip that is still showing.
    if (help.isEmpty()) {
        QToolTip::hideText();
        return false;
    }
    // The rectangle covers both button places; Qt hides the tip once the pointer leaves it.
    QToolTip::showText(event->globalPos(), help, view, copyButtonRect(option.rect).united(
                                                            recomputeButtonRect(option.rect, true)));
    return true;
}

bool HistoryRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    // Acts on the release of the left button; the cast to QMouseEvent below relies on this type
    // check.
    if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* history = dynamic_cast<const HistoryListModel*>(model);
    const auto* row = history ? history->rowOf(index) : nullptr;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (row == nullptr || mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    // Hidden buttons take no clicks: a release on their place then expands or collapses the row
    // like one anywhere else on it.
    if (showsButtons(index)) {
        if (copyButtonRect(option.rect).contains(at)) {
            if (hooks_.copy) hooks_.copy(index);
            return true;
        }
        if (recomputeButtonRect(option.rect, row->recomputable).contains(at)) {
            if (hooks_.recompute) hooks_.recompute(index);
            return true;
        }
    }
    if (hooks_.toggleExpanded) hooks_.toggleExpanded(index);
    return false;
}

} // namespace voxlet::app
