#pragma once

// The parts behind DesktopServices, for the code that assembles them and the
// tests and tools that look inside.

#include "Voxlet/Desktop/AtspiAccessibilityClient.hpp"
#include "Voxlet/Desktop/ClipboardService.hpp"
#include "Voxlet/Desktop/DesktopWorkspace.hpp"
#include "Voxlet/Desktop/PasteboardProviding.hpp"
#include "Voxlet/Desktop/Routes/DesktopServices.hpp"
#include "Voxlet/Desktop/Routes/PostedKeyRoutes.hpp"
#include "Voxlet/Desktop/TextExtractionService.hpp"
#include "Voxlet/Desktop/X11/FrontWindowLookup.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include "Concurrency/ContinuousClock.hpp"

#include <QObject>

#include <memory>
#include <optional>

namespace voxlet::app {

class DataControlClipboard;
class ForegroundToplevel;

class DesktopServicesPrivate {
public:
    DesktopServicesPrivate(std::shared_ptr<SessionRoutesState> routes, std::optional<X11Session> x11,
                           DesktopServices::Options options);
    ~DesktopServicesPrivate();

    // The process the user is in: the X window manager's, else (Wayland) the
    // accessibility bus's focused one where the compositor does not say
    // otherwise, else the compositor's activated window.
    std::optional<std::int32_t> frontPID();
    // The application a paste or a copy would go to, where no X window has
    // the focus; never the portal's own dialog or the program itself.
    std::optional<TargetApplication> waylandTarget();

    std::shared_ptr<SessionRoutesState> routes;
    std::optional<X11Session> x11;
    DesktopServices::Options options;
    concurrency::ContinuousClock clock;
    std::shared_ptr<DataControlClipboard> dataControl;
    std::unique_ptr<PasteboardProviding> clipboard;
    std::unique_ptr<PasteboardProviding> primary;
    DesktopWorkspace workspace;
    AtspiAccessibilityClient accessibility;
    FrontWindowLookup frontWindowLookup;
    std::unique_ptr<ForegroundToplevel> toplevels;
    HotKeyReleaseWait release;
    std::unique_ptr<PostedKeyRoutes> keys;
    std::unique_ptr<TextExtractionService> textExtractionService;
    std::unique_ptr<ClipboardService> clipboardService;
    // Follows the desktop's services on the bus: a portal, kglobalaccel or
    // the shell that comes or goes has the routes read again.
    std::unique_ptr<QObject> busWatch;
};

} // namespace voxlet::app
