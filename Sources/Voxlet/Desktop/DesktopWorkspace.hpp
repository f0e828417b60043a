#pragma once

#include "Voxlet/Desktop/WorkspaceProviding.hpp"

namespace voxlet::app {

// Opens addresses with the desktop's handler of their scheme, and settings
// panes with the desktop's settings program (SettingsLauncher). GUI thread.
class DesktopWorkspace final : public WorkspaceProviding {
public:
    bool open(const std::string& url) override;
    bool openSettings(PermissionGuidance::SettingsPane pane) override;
};

} // namespace voxlet::app
