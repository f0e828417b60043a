#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace voxlet::app {

// A titled group of rows, the way every page lays out its controls: the
// title (semibold, a heading for assistive technology) above a rounded
// panel that holds the rows one under another, with a hairline between two
// rows. Margins and spacing are the desktop style's layout metrics.
class FormSection final : public QWidget {
public:
    static constexpr double panelCornerRadius = 12;

    explicit FormSection(const QString& title, QWidget* parent = nullptr);

    // Appends a row of the page's own making (a clickable row, a composite);
    // the hairline above it starts `dividerIndent` pixels from the leading
    // edge.
    void addRow(QWidget* row, int dividerIndent = 0);
    // Appends a row of a title with an optional detail line under it and a
    // control at the trailing edge (none for a row that only informs). The
    // control is named after the title for assistive technology unless it
    // has a name of its own. Returns the row.
    QWidget* addRow(const QString& title, const QString& detail, QWidget* control);

    QLabel* titleLabel() const { return title_; }
    int rowCount() const { return rows_; }

private:
    QLabel* title_ = nullptr;
    QVBoxLayout* panelLayout_ = nullptr;
    int rows_ = 0;
};

} // namespace voxlet::app
