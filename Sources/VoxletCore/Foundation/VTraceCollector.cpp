#include "VoxletCore/Foundation/VTraceCollector.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace voxlet {

using concurrency::CheckedContinuation;
using concurrency::Task;
using concurrency::switchTo;

namespace {

// Waiters for one span name of one trace. The trace id and the name are kept
// beside the waiters, so a placeholder made for them never has to be read
// back out of a combined key.
struct SpanWaiters {
    std::string traceID;
    std::string name;
    std::map<std::string, CheckedContinuation<VTraceSpan>> waiters;
};

std::string spanKey(const std::string& traceID, const std::string& name) {
    return traceID + ":" + name;
}

VTraceSpan placeholderSpan(const std::string& name, const std::string& traceID) {
    return VTraceSpan(name, traceID, std::nullopt);
}

} // namespace

// Everything the collector owns; touched only on `executor`.
struct VTraceCollector::Core {
    explicit Core(concurrency::Executor& target) : executor(target) {}

    concurrency::SerialExecutor executor;

    std::unordered_map<std::string, VTraceSpan> activeSpans;
    std::deque<std::string> activeSpanOrder;
    std::unordered_map<std::string, VTrace> completedTraces;
    std::deque<std::string> traceOrder;
    TraceCallback onRootSpanEnded;
    std::map<std::string, std::map<std::string, CheckedContinuation<VTrace>>> traceContinuations;
    std::map<std::string, SpanWaiters> spanContinuations;

    std::vector<VTraceSpan> spansOf(const std::string& traceID) const {
        std::vector<VTraceSpan> spans;
        if (const auto found = completedTraces.find(traceID); found != completedTraces.end()) {
            spans = found->second.spans;
        }
        // Active spans in start order, then those that were only ever stored
        // through updateSpan (they have no place in the start order).
        std::unordered_set<std::string> listed;
        for (const auto& id : activeSpanOrder) {
            const auto active = activeSpans.find(id);
            if (active != activeSpans.end() && active->second.traceID == traceID) {
                spans.push_back(active->second);
                listed.insert(id);
            }
        }
        for (const auto& [id, span] : activeSpans) {
            if (span.traceID == traceID && !listed.contains(id)) spans.push_back(span);
        }
        return spans;
    }

    void removeTraceContinuation(const std::string& traceID, const std::string& waiterID) {
        const auto entry = traceContinuations.find(traceID);
        if (entry == traceContinuations.end()) return;
        const auto waiter = entry->second.find(waiterID);
        if (waiter == entry->second.end()) return;
        const CheckedContinuation<VTrace> continuation = waiter->second;
        entry->second.erase(waiter);
        if (entry->second.empty()) traceContinuations.erase(entry);
        continuation.resume(VTrace{traceID, {}});
    }

    void removeSpanContinuation(const std::string& key, const std::string& waiterID) {
        const auto entry = spanContinuations.find(key);
        if (entry == spanContinuations.end()) return;
        const auto waiter = entry->second.waiters.find(waiterID);
        if (waiter == entry->second.waiters.end()) return;
        const CheckedContinuation<VTraceSpan> continuation = waiter->second;
        const VTraceSpan placeholder = placeholderSpan(entry->second.name, entry->second.traceID);
        entry->second.waiters.erase(waiter);
        if (entry->second.waiters.empty()) spanContinuations.erase(entry);
        continuation.resume(placeholder);
    }
};

VTraceCollector::VTraceCollector(concurrency::Executor* target)
    : core_(std::make_shared<Core>(target != nullptr ? *target : concurrency::backgroundExecutor())) {}

VTraceCollector::~VTraceCollector() = default;

VTraceCollector& VTraceCollector::shared() {
    static auto* collector = new VTraceCollector();
    return *collector;
}

Task<void> VTraceCollector::registerTraceCallback(TraceCallback callback) {
    co_await switchTo(core_->executor);
    core_->onRootSpanEnded = std::move(callback);
}

Task<VTraceSpan> VTraceCollector::startSpan(std::string name, VTraceContext context,
                                            std::optional<std::string> parentID) {
    co_await switchTo(core_->executor);
    Core& core = *core_;
    VTraceSpan span(std::move(name), context.traceID, std::move(parentID));
    if (core.activeSpanOrder.size() >= maxActiveSpans) {
        // One eviction per start; the evicted span is forgotten, not ended.
        core.activeSpans.erase(core.activeSpanOrder.front());
        core.activeSpanOrder.pop_front();
    }
    core.activeSpans.insert_or_assign(span.spanID, span);
    core.activeSpanOrder.push_back(span.spanID);

    if (const auto entry = core.spanContinuations.find(spanKey(span.traceID, span.name));
        entry != core.spanContinuations.end()) {
        const auto waiters = std::move(entry->second.waiters);
        core.spanContinuations.erase(entry);
        for (const auto& [id, continuation] : waiters) continuation.resume(span);
    }
    co_return span;
}

Task<void> VTraceCollector::updateSpan(VTraceSpan span) {
    co_await switchTo(core_->executor);
    const std::string id = span.spanID;
    core_->activeSpans.insert_or_assign(id, std::move(span));
}

Task<void> VTraceCollector::endSpan(VTraceSpan span, VTraceSpan::SpanStatus status) {
    co_await switchTo(core_->executor);
    Core& core = *core_;
    span.end(status);
    core.activeSpans.erase(span.spanID);
    std::erase(core.activeSpanOrder, span.spanID);

    auto stored = core.completedTraces.find(span.traceID);
    if (stored == core.completedTraces.end()) {
        if (core.traceOrder.size() >= maxCompletedTraces) {
            core.completedTraces.erase(core.traceOrder.front());
            core.traceOrder.pop_front();
        }
        stored = core.completedTraces.emplace(span.traceID, VTrace{span.traceID, {}}).first;
        core.traceOrder.push_back(span.traceID);
    }
    const bool isRoot = !span.parentID.has_value();
    stored->second.spans.push_back(std::move(span));
    if (!isRoot) co_return;

    const VTrace trace = stored->second;
    if (core.onRootSpanEnded) core.onRootSpanEnded(trace);
    if (const auto entry = core.traceContinuations.find(trace.traceID); entry != core.traceContinuations.end()) {
        const auto waiters = std::move(entry->second);
        core.traceContinuations.erase(entry);
        for (const auto& [id, continuation] : waiters) continuation.resume(trace);
    }
    // Written from the main actor; the collector does not wait for it.
    concurrency::MainActor::post([trace] { VLog::shared()->logTrace(trace); });
}

Task<std::vector<VTrace>> VTraceCollector::getTraces() {
    co_await switchTo(core_->executor);
    std::vector<VTrace> traces;
    traces.reserve(core_->completedTraces.size());
    for (const auto& [id, trace] : core_->completedTraces) traces.push_back(trace);
    co_return traces;
}

Task<std::vector<VTraceSpan>> VTraceCollector::getSpans(std::string traceID) {
    co_await switchTo(core_->executor);
    co_return core_->spansOf(traceID);
}

Task<VTrace> VTraceCollector::suspendForTrace(std::string traceID, std::string waiterID) {
    Core* core = core_.get();
    auto registerWaiter = [core, &traceID, &waiterID](CheckedContinuation<VTrace> continuation) {
        if (concurrency::isCancelled()) {
            continuation.resume(VTrace{traceID, {}});
            return;
        }
        core->traceContinuations[traceID].insert_or_assign(waiterID, continuation);
    };
    auto suspension = concurrency::withCheckedContinuation<VTrace>(registerWaiter);
    co_return co_await suspension;
}

Task<VTrace> VTraceCollector::awaitTrace(std::string traceID) {
    co_await switchTo(core_->executor);
    if (const auto stored = core_->completedTraces.find(traceID); stored != core_->completedTraces.end()) {
        const auto& spans = stored->second.spans;
        if (std::any_of(spans.begin(), spans.end(), [](const VTraceSpan& s) { return !s.parentID; })) {
            co_return stored->second;
        }
    }
    const std::string waiterID = UUID::random().uuidString();
    // A cancelled wait is released by a job on the collector's executor,
    // which reaches the collector only while it still exists.
    auto onCancel = [weak = std::weak_ptr<Core>(core_), traceID, waiterID] {
        const std::shared_ptr<Core> core = weak.lock();
        if (!core) return;
        core->executor.post([weak, traceID, waiterID] {
            if (const std::shared_ptr<Core> alive = weak.lock()) alive->removeTraceContinuation(traceID, waiterID);
        });
    };
    auto wait = suspendForTrace(traceID, waiterID);
    auto guarded = concurrency::withTaskCancellationHandler(std::move(wait), onCancel);
    co_return co_await guarded;
}

Task<VTraceSpan> VTraceCollector::suspendForSpan(std::string name, std::string traceID, std::string waiterID) {
    Core* core = core_.get();
    auto registerWaiter = [core, &name, &traceID, &waiterID](CheckedContinuation<VTraceSpan> continuation) {
        if (concurrency::isCancelled()) {
            continuation.resume(placeholderSpan(name, traceID));
            return;
        }
        SpanWaiters& entry = core->spanContinuations[spanKey(traceID, name)];
        entry.traceID = traceID;
        entry.name = name;
        entry.waiters.insert_or_assign(waiterID, continuation);
    };
    auto suspension = concurrency::withCheckedContinuation<VTraceSpan>(registerWaiter);
    co_return co_await suspension;
}

Task<VTraceSpan> VTraceCollector::awaitSpan(std::string name, std::string traceID) {
    co_await switchTo(core_->executor);
    for (const auto& span : core_->spansOf(traceID)) {
        if (span.name == name) co_return span;
    }
    const std::string waiterID = UUID::random().uuidString();
    auto onCancel = [weak = std::weak_ptr<Core>(core_), key = spanKey(traceID, name), waiterID] {
        const std::shared_ptr<Core> core = weak.lock();
        if (!core) return;
        core->executor.post([weak, key, waiterID] {
            if (const std::shared_ptr<Core> alive = weak.lock()) alive->removeSpanContinuation(key, waiterID);
        });
    };
    auto wait = suspendForSpan(name, traceID, waiterID);
    auto guarded = concurrency::withTaskCancellationHandler(std::move(wait), onCancel);
    co_return co_await guarded;
}

Task<void> VTraceCollector::clear() {
    co_await switchTo(core_->executor);
    Core& core = *core_;
    auto traceWaiters = std::move(core.traceContinuations);
    auto spanWaiters = std::move(core.spanContinuations);
    core.activeSpans.clear();
    core.activeSpanOrder.clear();
    core.completedTraces.clear();
    core.traceOrder.clear();
    core.traceContinuations.clear();
    core.spanContinuations.clear();
    for (const auto& [traceID, waiters] : traceWaiters) {
        for (const auto& [id, continuation] : waiters) continuation.resume(VTrace{traceID, {}});
    }
    for (const auto& [key, entry] : spanWaiters) {
        for (const auto& [id, continuation] : entry.waiters) continuation.resume(placeholderSpan(entry.name, entry.traceID));
    }
}

} // namespace voxlet
