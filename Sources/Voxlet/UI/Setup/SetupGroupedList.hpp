#pragma once

#include <QFrame>

namespace voxlet::app {

// The rounded grouped panel of the setup window and the pages that borrow
// its look: its content padded 2 px above and below over a rounded
// rectangle (radius 12) filled with the panel colour and stroked 1 px.
class SetupGroupedList final : public QFrame {
public:
    static constexpr int cornerRadius = 12;

    // The panel around `content`, which it takes over.
    static SetupGroupedList* background(QWidget* content, QWidget* parent = nullptr);

    explicit SetupGroupedList(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace voxlet::app
