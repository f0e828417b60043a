#pragma once

#include "VoxletCore/Export.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// One timed stage of a traced run.
class VOXLET_CORE_EXPORT VTraceSpan {
public:
    class SpanStatus {
    public:
        enum Case : std::uint8_t { active, success, error };
        constexpr SpanStatus(Case value) noexcept : value_(value) {}
        constexpr operator Case() const noexcept { return value_; }

        static std::optional<SpanStatus> fromRawValue(std::string_view raw);
        std::string_view rawValue() const noexcept;

    private:
        Case value_;
    };

    using Date = std::chrono::system_clock::time_point;

    // A new span: a fresh span id, started now, not ended, no metadata, active.
    VTraceSpan(std::string spanName, std::string trace, std::optional<std::string> parent = std::nullopt);

    std::string spanID;
    std::string traceID;
    std::optional<std::string> parentID;
    std::string name;

    const Date& startTime() const noexcept { return startTime_; }
    std::optional<Date> endTime;
    std::map<std::string, std::string> metadata;
    SpanStatus status = SpanStatus::active;

    // Sets or replaces one metadata entry.
    void setMetadata(std::string key, std::string value);

    // Ends the span now with the given status.
    void end(SpanStatus newStatus);

private:
    Date startTime_;
};

} // namespace voxlet
