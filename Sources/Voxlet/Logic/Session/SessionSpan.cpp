#include "Voxlet/Logic/Session/SessionSpan.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

namespace voxlet::app {

SessionSpan::~SessionSpan() {
    if (ended_ || traces_ == nullptr) return;
    // The flow ended without closing it (cancelled, or an error ended the
    // effect): close it on a task of its own, which the flow's cancellation
    // does not reach.
    auto* traces = traces_;
    auto span = span_;
    concurrency::spawn(concurrency::MainActor::executor(), [traces, span]() -> concurrency::Task<void> {
        co_await traces->endSpan(span, VTraceSpan::SpanStatus::error);
    });
}

concurrency::Task<void> SessionSpan::end(VTraceSpan::SpanStatus status) {
    ended_ = true;
    if (traces_ != nullptr) co_await traces_->endSpan(span_, status);
}

} // namespace voxlet::app
