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
    // where one is known, else the guide's section on it. By default the
    // guide's section.
    virtual bool openSettings(PermissionGuidance::SettingsPane pane) {
        return open(std::string(PermissionGuidance::guideURL(pane)));
    }
};

} // namespace voxlet::app
