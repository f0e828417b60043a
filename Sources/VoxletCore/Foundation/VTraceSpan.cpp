/*
 * Stamps a span with its identity and start time at construction, with its end time and status
 * later, and maps a status to and from its text. Both times come from the system clock, so a clock
 * adjustment during a span shows in its measured length.
 */
#include "VoxletCore/Foundation/VTraceSpan.hpp"

#include "VoxletCore/Extensions/UUID.hpp"

#include <utility>

namespace voxlet {

// The match is exact and case-sensitive: "Success" yields nullopt.
std::optional<VTraceSpan::SpanStatus> VTraceSpan::SpanStatus::fromRawValue(std::string_view raw) {
    if (raw == "active") return SpanStatus::active;
    if (raw == "success") return SpanStatus::success;
    if (raw == "error") return SpanStatus::error;
    return std::nullopt;
}

std::string_view VTraceSpan::SpanStatus::rawValue() const noexcept {
    switch (value_) {
    case active: return "active";
    case success: return "success";
    case error: return "error";
    }
    return "active";
}

VTraceSpan::VTraceSpan(std::string spanName, std::string trace, std::optional<std::string> parent)
    : spanID(UUID::random().uuidString()),
      traceID(std::move(trace)),
      parentID(std::move(parent)),
      name(std::move(spanName)),
      startTime_(std::chrono::system_clock::now()) {}

void VTraceSpan::setMetadata(std::string key, std::string value) {
    metadata.insert_or_assign(std::move(key), std::move(value));
}

void VTraceSpan::end(SpanStatus newStatus) {
    // A second call overwrites the earlier end time and status.
    endTime = std::chrono::system_clock::now();
    status = newStatus;
}

} // namespace voxlet
