#include "Voxlet/Desktop/DesktopServices.hpp"

#include "Voxlet/Desktop/X11/DesktopApplications.hpp"
#include "Voxlet/Desktop/X11/DesktopTrust.hpp"

namespace voxlet::app {

std::unique_ptr<DesktopServices> DesktopServices::make(std::filesystem::path snapshotBase,
                                                       AccessibilityGuidance accessibilityGuidance) {
    const auto session = X11Session::current();
    if (!session) return nullptr;
    return std::unique_ptr<DesktopServices>(
        new DesktopServices(*session, std::move(snapshotBase), std::move(accessibilityGuidance)));
}

DesktopServices::DesktopServices(X11Session x11, std::filesystem::path snapshotBase,
                                 AccessibilityGuidance accessibilityGuidance)
    : session(x11),
      extractionEventPoster(SystemEventPoster::live(x11)),
      clipboardEventPoster(SystemEventPoster::live(x11)),
      accessibility([x11] { return DesktopTrust::evaluate(DesktopTrust::read(x11)).trusted(); }, [x11] { return DesktopApplications::frontmostPID(x11); }),
      frontWindowLookup(x11) {
    TextExtractionService::Dependencies d;
    d.pasteboard = &clipboard;
    d.clock = &clock;
    d.eventPoster = &extractionEventPoster;
    d.axService = std::make_shared<AccessibilityExtractionService>(accessibility);
    d.accessibilityExecutor = &accessibility.executor();
    d.clipboardTemporaryDirectory = std::move(snapshotBase);
    d.targetApplication = [this] { return frontWindowLookup.captureTarget(); };
    d.targetExecutor = &frontWindowLookup.executor();
    d.frontmostPID = [x11] { return DesktopApplications::frontmostPID(x11); };
    d.primarySelection = [this] { return primary.text(); };
    d.primaryOwnerPID = [x11]() -> std::optional<std::int32_t> { return x11.selectionOwnerPID("PRIMARY"); };
    d.trustChecker = [x11] { return DesktopTrust::evaluate(DesktopTrust::read(x11)).trusted(); };
    // There is no system prompt to show here: what is missing is an X11
    // session or its XTEST extension, which the guidance explains.
    d.permissionRequester = [] {};
    d.accessibilityGuidance = [this, guidance = std::move(accessibilityGuidance)] {
        if (guidance) guidance(workspace);
    };
    textExtractionService = std::make_unique<TextExtractionService>(std::move(d));
    // Connected now, so the first Read finds the focus events already followed.
    accessibility.start();

    clipboardService = std::make_unique<ClipboardService>(ClipboardService::Dependencies{
        &clipboard, textExtractionService.get(), &clipboardEventPoster, &clock,
        [x11] { return DesktopApplications::frontmostPID(x11); },
        [x11] { return DesktopApplications::insertTarget(x11); }});
}

} // namespace voxlet::app
