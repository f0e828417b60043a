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

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace voxlet::app
