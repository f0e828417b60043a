#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Executor.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Foundation/VTrace.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// Collects the spans of traced runs. Every operation runs on the collector's
// own serial executor. When a root span (one without a parent) ends, its
// trace is complete: the registered observer and every waiter get it, and its
// text goes to traces.log (written only while debug logging is on). At most
// 500 active spans and 100 traces are kept, the oldest dropped first.
class VOXLET_CORE_EXPORT VTraceCollector {
public:
    using TraceCallback = std::function<void(const VTrace&)>;

    static constexpr std::size_t maxCompletedTraces = 100;
    static constexpr std::size_t maxActiveSpans = 500;

    // Runs on `target` (the shared background pool when none is given).
    explicit VTraceCollector(concurrency::Executor* target = nullptr);
    ~VTraceCollector();
    VTraceCollector(const VTraceCollector&) = delete;
    VTraceCollector& operator=(const VTraceCollector&) = delete;

    // The process-wide collector; never destroyed.
    static VTraceCollector& shared();

    // Replaces the observer of completed traces; it runs on the collector's
    // executor, inside endSpan.
    concurrency::Task<void> registerTraceCallback(TraceCallback callback);

    // The trace once a root span of it has ended (at once if one has). A
    // cancelled wait returns an empty trace with the requested id.
    concurrency::Task<VTrace> awaitTrace(std::string traceID);

    // The first span of that name in the trace, once it has started (at once
    // if one has, ended or not). A cancelled wait returns a placeholder: a
    // new active span of that name and trace.
    concurrency::Task<VTraceSpan> awaitSpan(std::string name, std::string traceID);

    concurrency::Task<VTraceSpan> startSpan(std::string name, VTraceContext context,
                                            std::optional<std::string> parentID = std::nullopt);
    // Stores the value under its span id among the active spans.
    concurrency::Task<void> updateSpan(VTraceSpan span);
    // Records the caller's value as ended now with `status`; the span need
    // not be active.
    concurrency::Task<void> endSpan(VTraceSpan span, VTraceSpan::SpanStatus status);

    concurrency::Task<std::vector<VTrace>> getTraces();
    // The stored trace's spans in end order, then its active spans.
    concurrency::Task<std::vector<VTraceSpan>> getSpans(std::string traceID);

    // Forgets everything and releases every waiter with an empty result; the
    // observer stays registered.
    concurrency::Task<void> clear();

private:
    struct Core;
    concurrency::Task<VTrace> suspendForTrace(std::string traceID, std::string waiterID);
    concurrency::Task<VTraceSpan> suspendForSpan(std::string name, std::string traceID, std::string waiterID);

    std::shared_ptr<Core> core_;
};

} // namespace voxlet
