#pragma once

#include "Voxlet/Desktop/AtspiAccessibilityClient.hpp"
#include "Voxlet/Desktop/ClipboardService.hpp"
#include "Voxlet/Desktop/DesktopWorkspace.hpp"
#include "Voxlet/Desktop/X11/FrontWindowLookup.hpp"
#include "Voxlet/Desktop/X11/QtPasteboard.hpp"
#include "Voxlet/Desktop/X11/SystemEventPoster.hpp"
#include "Voxlet/Desktop/TextExtractionService.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include "Concurrency/ContinuousClock.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace voxlet::app {

// The live desktop layers of an X11 session wired to each other: the
// clipboard and PRIMARY, posted keys, AT-SPI, the workspace, and the
// text-extraction and clipboard services over them (one per process). Made
// on the GUI thread once the application object exists; none under another
// platform than X11.
class DesktopServices {
public:
    // Shows the accessibility guidance (an alert the program draws) over
    // the workspace, when a capture finds the desktop cannot be read.
    using AccessibilityGuidance = std::function<void(WorkspaceProviding& workspace)>;

    static std::unique_ptr<DesktopServices> make(std::filesystem::path snapshotBase,
                                                 AccessibilityGuidance accessibilityGuidance = {});

    X11Session session;
    QtPasteboard clipboard{QClipboard::Clipboard};
    QtPasteboard primary{QClipboard::Selection};
    SystemEventPoster extractionEventPoster;
    SystemEventPoster clipboardEventPoster;
    concurrency::ContinuousClock clock;
    DesktopWorkspace workspace;
    AtspiAccessibilityClient accessibility;
    FrontWindowLookup frontWindowLookup;
    std::unique_ptr<TextExtractionService> textExtractionService;
    std::unique_ptr<ClipboardService> clipboardService;

private:
    DesktopServices(X11Session session, std::filesystem::path snapshotBase,
                    AccessibilityGuidance accessibilityGuidance);
};

} // namespace voxlet::app
