// voxlet-test-window: "the other application" of the desktop tests. A small
// Qt window with one focused line edit.
//   --text T        the line edit's text (default empty)
//   --select        select all of it
//   --primary       also put the selection on PRIMARY, as a selection by
//                   the mouse or the keyboard does
//   --copy          also put the selection on CLIPBOARD, as Ctrl+C does
//   --pty           hold the master side of a pseudo-terminal (as a
//                   terminal or an editor's terminal panel does)
//   --widgets N     N accessible labels before the line edit (a large tree
//                   to search for the focused element)
//   --read-only     a read-only line edit: it takes the keys but pastes
//                   nothing, so it never asks for the clipboard
// It prints "ready <window id>" once shown and focused, then "text: <text>"
// whenever the line edit's text changes (a paste arrived), and
// "key: <modifiers>+<key>" for every key press it gets.
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <QKeyEvent>
#include <QKeySequence>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace {

// Reports every key press the application gets, with its modifiers.
class KeyReporter final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat()) {
                const QString text = QKeySequence(key->keyCombination()).toString(QKeySequence::PortableText);
                std::printf("key: %s\n", text.toUtf8().constData());
                std::fflush(stdout);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QString text;
    bool select = false;
    bool primary = false;
    bool copy = false;
    bool pty = false;
    int widgets = 0;
    bool readOnly = false;
    const QStringList arguments = QApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--text") && i + 1 < arguments.size()) text = arguments[++i];
        if (arguments[i] == QLatin1String("--select")) select = true;
        if (arguments[i] == QLatin1String("--primary")) primary = true;
        if (arguments[i] == QLatin1String("--copy")) copy = true;
        if (arguments[i] == QLatin1String("--pty")) pty = true;
        if (arguments[i] == QLatin1String("--read-only")) readOnly = true;
        if (arguments[i] == QLatin1String("--widgets") && i + 1 < arguments.size()) widgets = arguments[++i].toInt();
    }
    if (pty && ::posix_openpt(O_RDWR | O_NOCTTY) < 0) return 1;
    KeyReporter reporter;
    application.installEventFilter(&reporter);
    QWidget window;
    window.setWindowTitle(QStringLiteral("voxlet-test-window"));
    auto* layout = new QVBoxLayout(&window);
    if (widgets > 0) {
        auto* grid = new QGridLayout();
        grid->setSpacing(0);
        constexpr int columns = 100;
        for (int i = 0; i < widgets; ++i) {
            auto* label = new QLabel(QString::number(i % 10), &window);
            label->setFixedSize(12, 12);
            grid->addWidget(label, i / columns, i % columns);
        }
        layout->addLayout(grid);
    }
    auto* edit = new QLineEdit(text, &window);
    edit->setObjectName(QStringLiteral("field"));
    edit->setReadOnly(readOnly);
    layout->addWidget(edit);
    window.resize(widgets > 0 ? 1240 : 400, widgets > 0 ? 720 : 80);
    window.move(0, 0);
    window.show();
    QObject::connect(edit, &QLineEdit::textChanged, [](const QString& changed) {
        std::printf("text: %s\n", changed.toUtf8().constData());
        std::fflush(stdout);
    });
    QTimer::singleShot(200, [&] {
        window.activateWindow();
        edit->setFocus();
        if (select) edit->selectAll();
        if (primary && select) QGuiApplication::clipboard()->setText(edit->selectedText(), QClipboard::Selection);
        if (copy && select) QGuiApplication::clipboard()->setText(edit->selectedText(), QClipboard::Clipboard);
        std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    return QApplication::exec();
}
