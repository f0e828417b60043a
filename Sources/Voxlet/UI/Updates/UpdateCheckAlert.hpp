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

// The most characters of a feed's version and page address the window
// shows, and of the reason a check failed; longer ones are cut short.
inline constexpr qsizetype maximumVersionLength = 40;
inline constexpr qsizetype maximumLinkLength = 200;
inline constexpr qsizetype maximumReasonLength = 300;

// What the window says for `result` when this program is `currentVersion`;
// every text is plain, one line per text from the feed, and bounded.
Content content(const UpdateCheckResult& result, const std::string& currentVersion);

// Shows it, not modal, on the main thread; the box deletes itself when
// closed. Returns it, for a test.
QMessageBox* show(const UpdateCheckResult& result, const std::string& currentVersion);

} // namespace UpdateCheckAlert

} // namespace voxlet::app
