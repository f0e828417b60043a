#include "Concurrency/MainActor.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace voxlet::concurrency {

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<Executor> executor;
};

Installed& installed() {
    static Installed* state = new Installed(); // outlives every static that may post to it
    return *state;
}

} // namespace

Executor& MainActor::executor() {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    if (!state.executor) {
        state.executor = std::make_shared<ManualExecutor>();
    }
    return *state.executor;
}

void MainActor::post(Job job) {
    std::shared_ptr<Executor> target;
    {
        Installed& state = installed();
        std::lock_guard lock(state.mutex);
        if (!state.executor) state.executor = std::make_shared<ManualExecutor>();
        target = state.executor;
    }
    target->post(std::move(job));
}

std::shared_ptr<Executor> MainActor::install(std::shared_ptr<Executor> executor) {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    return std::exchange(state.executor, std::move(executor));
}

std::shared_ptr<ManualExecutor> MainActor::installManual() {
    auto manual = std::make_shared<ManualExecutor>();
    install(manual);
    return manual;
}

bool MainActor::isIsolated() {
    return executor().isCurrent();
}

void MainActor::assertIsolated([[maybe_unused]] const char* where) {
#ifndef NDEBUG
    if (!isIsolated()) {
        std::fprintf(stderr, "MainActor: %s ran off the main actor\n", where != nullptr ? where : "code");
        std::abort();
    }
#endif
}

} // namespace voxlet::concurrency
