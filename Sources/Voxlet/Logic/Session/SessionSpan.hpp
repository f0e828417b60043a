#pragma once

#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Foundation/VTraceSpan.hpp"

#include "Concurrency/Task.hpp"

namespace voxlet::app {

// A span that a flow opened and must close: `end` closes it with a status;
// one still open when the guard goes (a cancelled or failed flow) is ended
// with an error, never left open.
class SessionSpan {
public:
    SessionSpan(VTraceCollector* traces, VTraceSpan span) : traces_(traces), span_(std::move(span)) {}
    SessionSpan(const SessionSpan&) = delete;
    SessionSpan& operator=(const SessionSpan&) = delete;
    ~SessionSpan();

    VTraceSpan& span() noexcept { return span_; }
    concurrency::Task<void> end(VTraceSpan::SpanStatus status);

private:
    VTraceCollector* traces_;
    VTraceSpan span_;
    bool ended_ = false;
};

} // namespace voxlet::app
