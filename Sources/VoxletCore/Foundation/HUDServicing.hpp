#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/HUDEvent.hpp"

#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// How core components drive the on-screen overlay. An implementation must
// provide show() and hide(); the reading and level updates do nothing unless
// it overrides them. (An implementation that overrides show() adds
// `using HUDServicing::show;` to keep the one-argument form.)
class VOXLET_CORE_EXPORT HUDServicing {
public:
    virtual ~HUDServicing() = default;

    virtual void show(HUDEvent event, const std::optional<std::string>& detail) = 0;
    virtual void hide() = 0;
    virtual void updateAudioLevels(const std::vector<float>& levels) { (void)levels; }
    virtual void setReadingPaused(bool paused) { (void)paused; }
    virtual void setReadingPlaySpeed(double speed) { (void)speed; }
    virtual void setReadingVoiceName(const std::string& name) { (void)name; }

    // The event without a detail.
    void show(HUDEvent event) { show(event, std::nullopt); }
};

} // namespace voxlet
