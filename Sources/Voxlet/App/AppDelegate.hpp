#pragma once

#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Lifecycle/AppDelegateEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppServiceEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutEvent.hpp"

#include "VoxletCore/Extensions/UUID.hpp"

#include "Concurrency/AsyncStream.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

namespace voxlet::app {

// The application's callbacks as the store meets them: the delegate never
// touches the store, it only yields into the three unbounded streams that
// the lifecycle drains. One per process, on the main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(VLogClient vlog = VLogClient::live(), QObject* parent = nullptr);

    using DelegateEvents = concurrency::AsyncStream<AppDelegateEvent>;
    using ShortcutEvents = concurrency::AsyncStream<AppShortcutEvent>;
    using ServiceEvents = concurrency::AsyncStream<AppServiceEvent>;

    std::optional<DelegateEvents::Continuation> delegateEventsContinuation;
    std::optional<UUID> delegateEventsSubscriptionID;
    std::optional<ShortcutEvents::Continuation> shortcutEventsContinuation;
    std::optional<UUID> shortcutEventsSubscriptionID;
    std::optional<ServiceEvents::Continuation> serviceEventsContinuation;
    std::optional<UUID> serviceEventsSubscriptionID;
    // A window identifier asked for before the open-window action existed:
    // only the last is kept.
    std::optional<std::string> pendingWindowId;
    // Installed by the composition root: stops the audio engine.
    std::function<void()> onApplicationWillTerminate;

    // A new stream of the kind, registered here: an older stream of the
    // kind is finished, and its late termination leaves this one in place.
    DelegateEvents makeDelegateEvents();
    ShortcutEvents makeShortcutEvents();
    ServiceEvents makeServiceEvents();

    // The platform's callbacks.
    void applicationDidFinishLaunching();
    // The process may always end at once.
    bool applicationShouldTerminate() const { return true; }
    void applicationWillTerminate();
    // The Services entry: a text another program hands over to be read
    // (none when it offered no plain text).
    void readSelectionFromService(const std::optional<std::string>& text);

    // The action that opens a window by identifier ("settings", "about"),
    // installed once the tray icon shows. A window asked for before opens
    // now, in a main-actor job (with `activate` after it); the pending
    // identifier is cleared at once.
    void setOpenWindowAction(std::function<void(const std::string&)> action, std::function<void()> activate = {});
    // Opens the window through the action, or keeps it pending.
    void openWindow(const std::string& identifier);

    // Where the hot keys' key-up handlers publish.
    void publishShortcut(AppShortcutEvent event);

    // Whether the Services entry is offered (outside test runs); set before
    // didFinishLaunching.
    std::function<void()> registerServicesProvider;

private:
    VLogClient vlog_;
    std::function<void(const std::string&)> openWindowAction_;
};

} // namespace voxlet::app
