#pragma once

#include "Voxlet/Desktop/AtspiAccessibilityClient.hpp"
#include "Voxlet/Desktop/ClipboardService.hpp"
#include "Voxlet/Desktop/DesktopWorkspace.hpp"
#include "Voxlet/Desktop/Wayland/DataControlClipboard.hpp"
#include "Voxlet/Desktop/Wayland/ForegroundToplevel.hpp"
#include "Voxlet/Desktop/Wayland/PortalEventPoster.hpp"
#include "Voxlet/Desktop/Wayland/RemoteDesktopPortal.hpp"
#include "Voxlet/Desktop/Wayland/VirtualKeyboardPoster.hpp"
#include "Voxlet/Desktop/X11/FrontWindowLookup.hpp"
#include "Voxlet/Desktop/X11/QtPasteboard.hpp"
#include "Voxlet/Desktop/X11/SystemEventPoster.hpp"
#include "Voxlet/Desktop/TextExtractionService.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include "Concurrency/ContinuousClock.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace voxlet::app {

// The live desktop layers of a session with an X display (an X11 session,
// or XWayland on a Wayland one) wired to each other: the clipboard and
// PRIMARY, posted keys, AT-SPI, the workspace, and the text-extraction and
// clipboard services over them (one per process). On a Wayland session the
// clipboard and PRIMARY go through data-control where the routes choose it
// (KWin, wlroots), the keys go through the portal's keyboard, the
// application the user is in is
// the one AT-SPI names when no X window has the focus, and PRIMARY and copy
// keys need such a target. Without XWayland (Qt's wayland platform) there
// is no X session: the keys have the portal's road alone, and the clipboard
// is Qt's. Made on the GUI thread once the application object exists; none
// on an X11 session whose display cannot be reached.
class DesktopServices {
public:
    // Shows the accessibility guidance (an alert the program draws) over
    // the workspace, when a capture finds the desktop cannot be read.
    using AccessibilityGuidance = std::function<void(WorkspaceProviding& workspace)>;

    static std::unique_ptr<DesktopServices> make(std::filesystem::path snapshotBase,
                                                 AccessibilityGuidance accessibilityGuidance = {});

    // A Listen or Read hot key fired (its release, or its command): on a
    // Wayland session the portal's keyboard session is asked for now, before
    // any paste (its consent dialog takes the focus), and keys wait for the
    // hot key's own release. GUI thread.
    void hotKeyFired();

    // At the program's end: what it serves on CLIPBOARD outlives it where it
    // can (an X11 clipboard manager asked to keep it; over data-control the
    // transfers under way finished first). GUI thread.
    void handOverClipboard();

    // How long after a hot key keys wait on a Wayland session, where the
    // key's release is not seen (the command route): a virtual keyboard
    // cannot release the user's physical Super.
    static constexpr std::chrono::milliseconds hotKeyReleaseWait{200};
    // How long a paste waits for the desktop's consent dialog to be answered,
    // and then for the focus to come back to the target.
    static constexpr std::chrono::seconds consentWait{60};
    static constexpr std::chrono::seconds focusReturnWait{3};

    // The program's X connection; none on a Wayland session without XWayland.
    std::optional<X11Session> session;
    bool wayland = false;
    // The X11 selections (QtPasteboard), or the Wayland ones over
    // data-control (DataControlPasteboard).
    std::unique_ptr<PasteboardProviding> clipboard;
    std::unique_ptr<PasteboardProviding> primary;
    // The data-control client both go through, when they do.
    std::shared_ptr<DataControlClipboard> dataControl;
    SystemEventPoster extractionEventPoster;
    SystemEventPoster clipboardEventPoster;
    concurrency::ContinuousClock clock;
    DesktopWorkspace workspace;
    AtspiAccessibilityClient accessibility;
    FrontWindowLookup frontWindowLookup;
    // Where the portal's grant of the keyboard is kept across starts (a
    // restore token, written only this user may read); none kept while it is
    // empty. Set before the first hot key.
    std::filesystem::path portalGrantFile;
    // On a Wayland session only.
    std::unique_ptr<RemoteDesktopPortal> remoteDesktop;
    // The compositor's activated window, where it offers foreign-toplevel
    // (wlroots): the front application when the accessibility bus names none.
    std::unique_ptr<ForegroundToplevel> toplevels;
    std::unique_ptr<PortalEventPoster> portalEventPoster;
    std::unique_ptr<VirtualKeyboardPoster> virtualKeyboardPoster;
    // The keys of the route the probe chose (the portal's or the virtual
    // keyboard's), asked at each key.
    std::unique_ptr<EventPosting> waylandKeys;
    std::unique_ptr<TextExtractionService> textExtractionService;
    std::unique_ptr<ClipboardService> clipboardService;

private:
    DesktopServices(std::optional<X11Session> session, bool wayland, std::filesystem::path snapshotBase,
                    AccessibilityGuidance accessibilityGuidance);
    // The process the user is in: the X window manager's, else (Wayland) the
    // accessibility bus's focused one, else the compositor's activated
    // window (toplevelTarget's stand-in number).
    std::optional<std::int32_t> frontPID();
    std::optional<TargetApplication> waylandTarget();
    concurrency::Task<bool> keysReady(std::int32_t pid);

    std::atomic<std::int64_t> lastHotKey_{0}; // steady clock, in ms
};

} // namespace voxlet::app
