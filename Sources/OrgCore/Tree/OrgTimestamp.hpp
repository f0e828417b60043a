#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "OrgCore/Tree/OrgEnums.hpp"
#include "OrgCore/Tree/OrgSpan.hpp"

namespace voxlet::org {

class OrgJSON;

// A date of a timestamp; hour and minute are absent for a date without time.
struct OrgDate {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::optional<std::string> dayname{};
    std::optional<std::int64_t> hour{};
    std::optional<std::int64_t> minute{};

    // The date object of the JSON tree form.
    OrgJSON toJSON() const;
    static OrgDate fromJSON(const OrgJSON& json);

    friend bool operator==(const OrgDate& a, const OrgDate& b);
};

// A repeater or a delay of a timestamp ("+1w", ".+2d", "--3h").
struct OrgRep {
    OrgRepType type = OrgRepType::plus;
    std::int64_t value = 0;
    OrgRepUnit unit = OrgRepUnit::h;

    // The repeater object of the JSON tree form.
    OrgJSON toJSON() const;
    static OrgRep fromJSON(const OrgJSON& json);

    friend bool operator==(const OrgRep& a, const OrgRep& b) = default;
};

// A timestamp object; also the timestamp of a clock line and of the three
// planning fields. `end` is set for a range only; `diarySexp` for a diary
// timestamp only.
struct OrgTimestamp {
    OrgTimestampKind kind = OrgTimestampKind::active;
    std::optional<OrgRangeType> rangeType{};
    std::optional<OrgDate> start{};
    std::optional<OrgDate> end{};
    std::optional<OrgRep> repeater{};
    std::optional<OrgRep> delay{};
    std::int64_t postBlank = 0;
    std::optional<std::string> diarySexp{};
    std::optional<OrgSpan> span{};

    OrgJSON toJSON() const;
    static OrgTimestamp fromJSON(const OrgJSON& json);

    friend bool operator==(const OrgTimestamp& a, const OrgTimestamp& b);
};

} // namespace voxlet::org
