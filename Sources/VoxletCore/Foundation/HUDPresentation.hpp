#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/HUDEvent.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// What the overlay shows for one event.
struct VOXLET_CORE_EXPORT HUDPresentation {
    HUDRole role = HUDRole::toast();
    std::string message;
    std::string icon;
    HUDAccent accent = HUDAccent::work;
    double duration = 0;
    bool interruptsStatus = true;

    bool isStatus() const noexcept { return role.isStatus(); }

    // The event's properties, with its message resolved against the detail.
    static HUDPresentation make(HUDEvent event, std::optional<std::string_view> detail = std::nullopt);

    friend bool operator==(const HUDPresentation&, const HUDPresentation&) = default;
};

} // namespace voxlet
