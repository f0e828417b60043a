#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace voxlet::app {

// A row of a grouped panel: a symbol 28 px wide, a title over a wrapping
// detail line, a spacer of at least 8 px and trailing content (none when
// null). Padded 14 px at the sides and 12 px above and below; the row is one
// element named after its title with the given identifier. A divider between
// two rows starts `dividerIndent` in, where the texts begin.
class SetupListRow final : public QWidget {
public:
    static constexpr int dividerIndent = 54;

    SetupListRow(const QString& icon, const QColor& iconColor, const QString& title, const QString& detail,
                 const QString& accessibilityIdentifier, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QWidget* trailing() const { return trailing_; }

    // A divider line indented like the rows' texts.
    static QWidget* divider(QWidget* parent = nullptr);
    // A symbol of the bundled icons drawn in `colour`, `side` px square.
    static QLabel* symbol(const QString& icon, const QColor& colour, int side, QWidget* parent);

private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QWidget* trailing_ = nullptr;
};

} // namespace voxlet::app
