#pragma once

#include "Concurrency/Task.hpp"

#include <memory>

namespace voxlet::app {

namespace detail {
class EffectToken;
class EffectRuntimeBase;
} // namespace detail

// Everything one `send` started: the effects of its action and of the
// actions those sent at once. Main actor only.
class StoreTask {
public:
    StoreTask() = default;
    StoreTask(std::shared_ptr<detail::EffectToken> token, std::weak_ptr<detail::EffectRuntimeBase> runtime)
        : token_(std::move(token)), runtime_(std::move(runtime)) {}

    // True once every effect it started has ended (or was cancelled).
    bool isDone() const noexcept;

    // Cancels every effect it started that still runs.
    void cancel() const;

    // `co_await task.finish()` on the main actor: returns once isDone();
    // cancelling the awaiting task cancels the effects.
    concurrency::Task<void> finish() const;

private:
    std::shared_ptr<detail::EffectToken> token_;
    std::weak_ptr<detail::EffectRuntimeBase> runtime_;
};

} // namespace voxlet::app
