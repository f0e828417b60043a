#include "Voxlet/Desktop/DesktopServices.hpp"

#include "Voxlet/Desktop/DesktopApplications.hpp"
#include "Voxlet/UI/PermissionGuidancePresentation.hpp"

namespace voxlet::app {

std::unique_ptr<DesktopServices> DesktopServices::make(VLogClient vlog, std::filesystem::path temporaryDirectory) {
    const auto session = X11Session::current();
    if (!session) return nullptr;
    return std::unique_ptr<DesktopServices>(new DesktopServices(*session, std::move(vlog), std::move(temporaryDirectory)));
}

DesktopServices::DesktopServices(X11Session x11, VLogClient vlog, std::filesystem::path temporaryDirectory)
    : session(x11),
      extractionEventPoster(SystemEventPoster::live(x11)),
      clipboardEventPoster(SystemEventPoster::live(x11)),
      accessibility([x11] { return x11.hasXTest(); }, [x11] { return DesktopApplications::frontmostPID(x11); }) {
    TextExtractionService::Dependencies d;
    d.pasteboard = &clipboard;
    d.clock = &clock;
    d.eventPoster = &extractionEventPoster;
    d.axService = std::make_shared<AccessibilityExtractionService>(accessibility, vlog);
    d.clipboardTemporaryDirectory = std::move(temporaryDirectory);
    d.vlog = vlog;
    d.targetApplication = [x11] { return DesktopApplications::captureTarget(x11); };
    d.frontmostPID = [x11] { return DesktopApplications::frontmostPID(x11); };
    d.primarySelection = [this] { return primary.text(); };
    d.trustChecker = [this] { return accessibility.isProcessTrusted(); };
    // There is no system prompt to show here: what is missing is a running
    // accessibility bus or XTest, which the guidance explains.
    d.permissionRequester = [] {};
    d.accessibilityGuidance = [this] {
        PermissionGuidancePresentation::presentAccessibilityAlert(workspace, runAlertModally);
    };
    textExtractionService = std::make_unique<TextExtractionService>(std::move(d));

    clipboardService = std::make_unique<ClipboardService>(ClipboardService::Dependencies{
        &clipboard, textExtractionService.get(), &clipboardEventPoster, &clock, vlog,
        [x11] { return DesktopApplications::frontmostPID(x11); },
        [x11] { return DesktopApplications::insertTarget(x11); }});
}

} // namespace voxlet::app
