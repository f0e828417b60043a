#pragma once

#include "VoxletCore/Export.hpp"
#include "VoxletCore/Foundation/VTraceSpan.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace voxlet::concurrency {
class Executor;
}

namespace voxlet {

// The spans one reading has open: its root "Speak" span and the children
// its flows started (text processing, engine set-up, inference, playback).
// Every flow that ends a span takes it out of here first, so a span is ended
// once; whatever is still open when the reading ends is ended with an error,
// never left active. Main actor only.
class SpeakJourneySpans {
public:
    SpeakJourneySpans(VTraceSpan speak, std::uint64_t generation) : speak_(std::move(speak)), generation_(generation) {}

    const VTraceSpan& speak() const noexcept { return speak_; }
    std::uint64_t generation() const noexcept { return generation_; }
    bool isClosed() const noexcept { return closed_; }

    // Registers a child span; one opened after the reading closed is ended
    // with an error at once.
    void open(const VTraceSpan& span);
    // Ends a child span with `status` when it is still open.
    void end(const std::string& spanID, VTraceSpan::SpanStatus status);
    // Ends every open child with an error, then the root with `status`.
    void close(VTraceSpan::SpanStatus status);

private:
    VTraceSpan speak_;
    std::uint64_t generation_;
    bool closed_ = false;
    std::vector<VTraceSpan> children_;
};

// Where span stores and endings start, one at a time in the order asked,
// so they reach the collector in that order; it lives for the process.
concurrency::Executor& spanQueue();

// Stores a span made here among the collector's active ones, from a task
// off the main actor; stores and endings reach the collector in call order.
void announceSpanLater(VTraceSpan span);

// Ends `spans` in order on the trace collector, from a task off the main actor.
VOXLET_CORE_EXPORT void endSpansLater(std::vector<VTraceSpan> spans, std::vector<VTraceSpan::SpanStatus> statuses);

} // namespace voxlet
