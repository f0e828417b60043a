#pragma once

#include "Voxlet/Desktop/WorkspaceProviding.hpp"

namespace voxlet::app {

// Opens addresses with the desktop's handler of their scheme.
class DesktopWorkspace final : public WorkspaceProviding {
public:
    bool open(const std::string& url) override;
};

} // namespace voxlet::app
