#include "Voxlet/Logic/Composable/StoreTask.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Voxlet/Logic/Composable/detail/EffectRuntimeBase.hpp"

namespace voxlet::app {

bool StoreTask::isDone() const noexcept {
    return !token_ || token_->isFinished();
}

void StoreTask::cancel() const {
    if (!token_ || token_->isFinished()) {
        return;
    }
    if (auto runtime = runtime_.lock()) {
        runtime->cancelToken(*token_);
    }
}

namespace {

concurrency::Task<void> waitUntilFinished(std::shared_ptr<detail::EffectToken> token) {
    auto body = [token](concurrency::CheckedContinuation<void> continuation) {
        token->whenFinished([continuation] { continuation.resume(); });
    };
    co_await concurrency::withCheckedContinuation<void>(body);
}

} // namespace

concurrency::Task<void> StoreTask::finish() const {
    if (isDone()) {
        co_return;
    }
    concurrency::MainActor::assertIsolated("StoreTask.finish");
    StoreTask self = *this;
    concurrency::Executor* main = &concurrency::MainActor::executor();
    auto onCancel = [self, main] { main->post([self] { self.cancel(); }); };
    co_await concurrency::withTaskCancellationHandler(waitUntilFinished(token_), onCancel);
}

} // namespace voxlet::app
