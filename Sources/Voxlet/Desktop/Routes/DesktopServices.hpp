#pragma once

#include "Voxlet/Desktop/WorkspaceProviding.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace voxlet::app {

class ClipboardService;
class DesktopServicesPrivate;
class SessionRoutesState;
class TextExtractionService;
class X11Session;

// The live desktop layers of the session, made from its routes and wired to
// each other: the clipboard and PRIMARY (X11 selections, XWayland's or
// Wayland data-control), the posted keys (XTest, the portal's keyboard or the
// compositor's virtual keyboard, following the routes value when it is read
// again), AT-SPI, the workspace, and the text-extraction and clipboard
// services over them (one per process). Made on the GUI thread once the
// application object exists; none where the session has no display the
// program can use.
class DesktopServices {
public:
    // Shows the accessibility guidance (an alert the program draws) over
    // the workspace, when a capture finds the desktop cannot be read.
    using AccessibilityGuidance = std::function<void(WorkspaceProviding& workspace)>;

    struct Options {
        std::filesystem::path snapshotBase;
        // Where the portal's grant of the keyboard is kept across starts (a
        // restore token, written only this user may read); none kept while
        // it is empty.
        std::filesystem::path portalGrantFile;
        AccessibilityGuidance accessibilityGuidance;
    };

    static std::unique_ptr<DesktopServices> make(std::shared_ptr<SessionRoutesState> routes, Options options);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // A Listen or Read hot key fired (its release, or its command): the
    // target is the window in front now; where the portal's keyboard is the
    // road it is asked for now, before any paste (its consent dialog takes
    // the focus), and keys wait for the hot key's own release. GUI thread.
    void hotKeyFired();

    // At the program's end: what it serves on CLIPBOARD outlives it where it
    // can (an X11 clipboard manager asked to keep it; over data-control the
    // transfers under way finished first). GUI thread.
    void handOverClipboard();

    TextExtractionService& textExtraction();
    ClipboardService& clipboard();
    WorkspaceProviding& workspace();
    SessionRoutesState& routes();
    // The program's X connection; none on a Wayland session without XWayland.
    const X11Session* x11() const;

    DesktopServicesPrivate& parts() { return *d_; }

private:
    explicit DesktopServices(std::unique_ptr<DesktopServicesPrivate> d);
    std::unique_ptr<DesktopServicesPrivate> d_;
};

} // namespace voxlet::app
