#pragma once

#include "VoxletCore/Extensions/UUID.hpp"

#include <QStyledItemDelegate>

#include <functional>

namespace voxlet::app {

// Paints the History list: a day's title, and each record's row (its text
// on two lines, or all of it when expanded; its time and model under it;
// the transcribe-again and copy buttons while the pointer is over the row or
// its copied mark is on). One delegate for every row, so a long history
// costs no widget per row. Clicks on the buttons and on the row come back
// through the callbacks.
class HistoryRowDelegate final : public QStyledItemDelegate {
public:
    static constexpr int buttonSide = 20;
    static constexpr int horizontalPadding = 8;
    static constexpr int verticalPadding = 4;
    static constexpr int sectionHeight = 28;

    struct Hooks {
        std::function<bool(const UUID&)> isExpanded;
        std::function<bool(const UUID&)> isCopied;
        std::function<bool(const QModelIndex&)> isHovered;
        std::function<void(const QModelIndex&)> toggleExpanded;
        std::function<void(const QModelIndex&)> copy;
        std::function<void(const QModelIndex&)> recompute;
    };

    explicit HistoryRowDelegate(Hooks hooks, QObject* parent = nullptr);

    // Where a row's buttons are drawn within `rowRect`; the recompute
    // button's rectangle is empty when the row does not offer it.
    static QRect copyButtonRect(const QRect& rowRect);
    static QRect recomputeButtonRect(const QRect& rowRect, bool offered);
    // Whether the row shows its buttons now.
    bool showsButtons(const QModelIndex& index) const;
    // The help text of the button of the row at `index` (drawn in `rowRect`)
    // under `at`: "Transcribe again", "Copy to clipboard", or "Copied!"
    // while the row's copied mark is on; empty off the buttons or while they
    // are hidden.
    QString buttonHelp(const QModelIndex& index, const QRect& rowRect, const QPoint& at) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The buttons' help texts as tool tips.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // The row's size changed (expanded or collapsed).
    void rowResized(const QModelIndex& index) { emit sizeHintChanged(index); }

private:
    int textWidth(const QRect& rowRect) const;
    Hooks hooks_;
};

} // namespace voxlet::app
