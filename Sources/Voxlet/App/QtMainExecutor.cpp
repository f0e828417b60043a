#include "Voxlet/App/QtMainExecutor.hpp"

#include <QMetaObject>
#include <QThread>

namespace voxlet::app {

QtMainExecutor::QtMainExecutor() : context_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() {
    retire();
    // Destroying the context drops the invocations still queued for it.
    context_.reset();
}

void QtMainExecutor::post(concurrency::Job job) {
    // Qt copies the functor; the job itself is run (or dropped) once.
    auto shared = std::make_shared<concurrency::Job>(std::move(job));
    QMetaObject::invokeMethod(
        context_.get(), [this, shared] { runJob(*shared); }, Qt::QueuedConnection);
}

bool QtMainExecutor::isCurrent() const {
    return isCurrentWithHome(QThread::currentThread() == context_->thread());
}

} // namespace voxlet::app
