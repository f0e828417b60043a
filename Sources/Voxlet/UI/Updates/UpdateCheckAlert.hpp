#pragma once

#include "VoxletCore/Platform/ReleaseFeedUpdateFramework.hpp"

#include <QString>

#include <string>

class QMessageBox;

namespace voxlet::app {

// The window that answers a check for updates the user asked for: a newer
// version (with its page), this version is the newest, no release feed is
// set, or why the check failed or could not run now.
namespace UpdateCheckAlert {

struct Content {
    QString title;
    QString text;
    QString informativeText;
    bool isWarning = false;
};

// What the window says for `result` when this program is `currentVersion`.
Content content(const UpdateCheckResult& result, const std::string& currentVersion);

// Shows it, not modal, on the main thread; the box deletes itself when
// closed. Returns it, for a test.
QMessageBox* show(const UpdateCheckResult& result, const std::string& currentVersion);

} // namespace UpdateCheckAlert

} // namespace voxlet::app
