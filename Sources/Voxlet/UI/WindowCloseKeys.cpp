#include "Voxlet/UI/WindowCloseKeys.hpp"

#include <QKeySequence>
#include <QList>
#include <QShortcut>
#include <QWidget>

namespace voxlet::app {

void installWindowCloseKeys(QWidget& widget) {
    // Ctrl+W by name: the desktop's key scheme may bind Close to Ctrl+F4
    // alone, and its own windows close on Ctrl+W all the same.
    QList<QKeySequence> closers{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!closers.contains(keys)) closers.append(keys);
    }
    for (const QKeySequence& keys : closers) {
        auto* shortcut = new QShortcut(keys, &widget);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &widget, [&widget] { widget.window()->close(); });
    }
}

} // namespace voxlet::app
