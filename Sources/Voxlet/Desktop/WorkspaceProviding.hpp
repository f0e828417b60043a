#pragma once

#include <string>

namespace voxlet::app {

// Opens addresses (web pages, settings programs) for the user.
class WorkspaceProviding {
public:
    virtual ~WorkspaceProviding() = default;
    // Whether it was opened.
    virtual bool open(const std::string& url) = 0;
};

} // namespace voxlet::app
