#include "Voxlet/UI/WindowCloseKeys.hpp"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace voxlet::app {

void installWindowCloseKeys(QWidget& widget) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto* shortcut = new QShortcut(keys, &widget);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &widget, [&widget] { widget.window()->close(); });
    }
}

} // namespace voxlet::app
