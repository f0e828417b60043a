#pragma once

#include <QObject>

class QSocketNotifier;

namespace voxlet::app {

// Turns SIGTERM, SIGINT and SIGHUP into a clean quit of the Qt event loop: the
// signal handler only writes a byte to a pipe, and the loop reads it.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // What a termination request does on the main thread: every dialog and
    // sheet is hidden first (one that refuses to close too, and one running
    // its own event loop leaves it), then every event loop ends with
    // `status`. Unlike QApplication::quit(), no window is asked whether it
    // may close, so an open sheet cannot keep the program running.
    static void endDialogsAndQuit(int status = 0);

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace voxlet::app
