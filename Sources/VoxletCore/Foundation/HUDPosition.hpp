#pragma once

#include "VoxletCore/Export.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace voxlet {

// Where the overlay sits on the screen; the setting "hudPosition" holds the
// raw value.
class VOXLET_CORE_EXPORT HUDPosition {
public:
    enum Case : std::uint8_t { top, bottom };

    constexpr HUDPosition(Case value) noexcept : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    static constexpr std::array<HUDPosition, 2> allCases() noexcept { return {HUDPosition(top), HUDPosition(bottom)}; }
    // "top" or "bottom", matched exactly.
    static constexpr std::optional<HUDPosition> fromRawValue(std::string_view raw) noexcept {
        if (raw == "top") return HUDPosition(top);
        if (raw == "bottom") return HUDPosition(bottom);
        return std::nullopt;
    }
    constexpr std::string_view rawValue() const noexcept { return value_ == top ? "top" : "bottom"; }
    constexpr std::string_view id() const noexcept { return rawValue(); }
    // "Top" or "Bottom".
    constexpr std::string_view displayName() const noexcept { return value_ == top ? "Top" : "Bottom"; }

private:
    Case value_;
};

} // namespace voxlet
