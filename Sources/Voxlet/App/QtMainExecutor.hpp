#pragma once

#include "Concurrency/Executor.hpp"

#include <QObject>

#include <memory>

namespace voxlet::app {

// The program's main actor: runs jobs on the Qt GUI thread, from its event
// loop, in posting order (a queued invocation per job). Create it on the GUI
// thread once the application object exists, install it with
// MainActor::install, and keep it until the event loop has ended; jobs still
// queued when it is destroyed are dropped unrun.
class QtMainExecutor final : public concurrency::Executor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;

    void post(concurrency::Job job) override;
    bool isCurrent() const override;

private:
    std::unique_ptr<QObject> context_;
};

} // namespace voxlet::app
