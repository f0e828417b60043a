#pragma once

#include "VoxletCore/Foundation/PermissionGuidance.hpp"

#include <string>

namespace voxlet::app {

// Opens addresses (web pages, settings programs) for the user.
class WorkspaceProviding {
public:
    virtual ~WorkspaceProviding() = default;
    // Whether it was opened.
    virtual bool open(const std::string& url) = 0;
    // Opens where a permission is switched: the desktop's settings program
    // where one is known, else the guide's section on it (the microphone has
    // none: false). By default the guide's section.
    virtual bool openSettings(PermissionGuidance::SettingsPane pane) {
        const auto url = PermissionGuidance::guideURL(pane);
        return !url.empty() && open(std::string(url));
    }
};

} // namespace voxlet::app
