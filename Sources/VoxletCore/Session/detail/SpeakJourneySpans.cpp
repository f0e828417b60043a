#include "VoxletCore/Session/detail/SpeakJourneySpans.hpp"

#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"

#include <algorithm>

namespace voxlet {

// Not the main actor: nothing here needs it, and a task left waiting on
// the collector would come back to a main actor that may be gone by then
// (each test installs its own; the program's ends at quit).
concurrency::Executor& spanQueue() {
    static auto* queue = new concurrency::SerialExecutor("com.voxlet.spans"); // outlives every late ending
    return *queue;
}

void endSpansLater(std::vector<VTraceSpan> spans, std::vector<VTraceSpan::SpanStatus> statuses) {
    if (spans.empty()) return;
    auto work = [spans = std::move(spans), statuses = std::move(statuses)]() -> concurrency::Task<void> {
        auto& collector = VTraceCollector::shared();
        for (std::size_t i = 0; i < spans.size(); ++i) co_await collector.endSpan(spans[i], statuses[i]);
    };
    spawn(spanQueue(), std::move(work));
}

void announceSpanLater(VTraceSpan span) {
    auto work = [span = std::move(span)]() -> concurrency::Task<void> {
        co_await VTraceCollector::shared().updateSpan(span);
    };
    spawn(spanQueue(), std::move(work));
}

void SpeakJourneySpans::open(const VTraceSpan& span) {
    if (closed_) {
        endSpansLater({span}, {VTraceSpan::SpanStatus::error});
        return;
    }
    children_.push_back(span);
}

void SpeakJourneySpans::end(const std::string& spanID, VTraceSpan::SpanStatus status) {
    auto found = std::find_if(children_.begin(), children_.end(),
                              [&](const VTraceSpan& span) { return span.spanID == spanID; });
    if (found == children_.end()) return;
    VTraceSpan span = std::move(*found);
    children_.erase(found);
    endSpansLater({std::move(span)}, {status});
}

void SpeakJourneySpans::close(VTraceSpan::SpanStatus status) {
    if (closed_) return;
    closed_ = true;
    std::vector<VTraceSpan> spans = std::move(children_);
    children_.clear();
    std::vector<VTraceSpan::SpanStatus> statuses(spans.size(), VTraceSpan::SpanStatus::error);
    // The root goes last: ending it completes the trace.
    spans.push_back(speak_);
    statuses.push_back(status);
    endSpansLater(std::move(spans), std::move(statuses));
}

} // namespace voxlet
