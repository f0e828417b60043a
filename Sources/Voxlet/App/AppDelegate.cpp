#include "Voxlet/App/AppDelegate.hpp"

#include "Concurrency/MainActor.hpp"

#include <utility>

namespace voxlet::app {

namespace {

// The registration of one kind's stream: a fresh id, the older stream
// finished, the new continuation stored, and a termination handler that
// clears the kind only while it is still this stream's.
template <class Event>
concurrency::AsyncStream<Event> registerStream(
    AppDelegate* delegate,
    std::optional<typename concurrency::AsyncStream<Event>::Continuation> AppDelegate::*continuationField,
    std::optional<UUID> AppDelegate::*idField) {
    auto [stream, continuation] = concurrency::AsyncStream<Event>::makeStream();
    const auto id = UUID::random();
    delegate->*idField = id;
    if (auto previous = std::exchange(delegate->*continuationField, std::nullopt)) previous->finish();
    delegate->*continuationField = continuation;
    QPointer<AppDelegate> weak(delegate);
    continuation.onTermination([weak, id, continuationField, idField](concurrency::StreamTermination) {
        // Any thread; the fields belong to the main actor.
        concurrency::MainActor::executor().post([weak, id, continuationField, idField] {
            if (!weak) return;
            AppDelegate* owner = weak.data();
            if (owner->*idField == std::optional<UUID>(id)) {
                owner->*continuationField = std::nullopt;
                owner->*idField = std::nullopt;
            }
        });
    });
    return std::move(stream);
}

} // namespace

AppDelegate::AppDelegate(VLogClient vlog, QObject* parent) : QObject(parent), vlog_(std::move(vlog)) {}

AppDelegate::DelegateEvents AppDelegate::makeDelegateEvents() {
    return registerStream<AppDelegateEvent>(this, &AppDelegate::delegateEventsContinuation,
                                            &AppDelegate::delegateEventsSubscriptionID);
}

AppDelegate::ShortcutEvents AppDelegate::makeShortcutEvents() {
    return registerStream<AppShortcutEvent>(this, &AppDelegate::shortcutEventsContinuation,
                                            &AppDelegate::shortcutEventsSubscriptionID);
}

AppDelegate::ServiceEvents AppDelegate::makeServiceEvents() {
    return registerStream<AppServiceEvent>(this, &AppDelegate::serviceEventsContinuation,
                                           &AppDelegate::serviceEventsSubscriptionID);
}

void AppDelegate::applicationDidFinishLaunching() {
    if (registerServicesProvider) registerServicesProvider();
    if (delegateEventsContinuation) delegateEventsContinuation->yield(AppDelegateEvent::didFinishLaunching);
}

void AppDelegate::applicationWillTerminate() {
    vlog_.debug("AppDelegate: Application will terminate; stopping audio engine");
    if (onApplicationWillTerminate) onApplicationWillTerminate();
}

void AppDelegate::readSelectionFromService(const std::optional<std::string>& text) {
    vlog_.debug("Services: readSelectionFromService called over D-Bus");
    if (!text || text->empty()) {
        vlog_.debug("Services: Received empty text from pasteboard");
        return;
    }
    if (serviceEventsContinuation) serviceEventsContinuation->yield(AppServiceEvent{*text});
}

void AppDelegate::setOpenWindowAction(std::function<void(const std::string&)> action, std::function<void()> activate) {
    openWindowAction_ = std::move(action);
    if (!pendingWindowId) return;
    const std::string identifier = *pendingWindowId;
    pendingWindowId.reset();
    QPointer<AppDelegate> weak(this);
    concurrency::MainActor::executor().post([weak, identifier, activate = std::move(activate)] {
        if (weak && weak->openWindowAction_) weak->openWindowAction_(identifier);
        if (activate) activate();
    });
}

void AppDelegate::openWindow(const std::string& identifier) {
    if (openWindowAction_) {
        openWindowAction_(identifier);
        return;
    }
    pendingWindowId = identifier;
}

void AppDelegate::publishShortcut(AppShortcutEvent event) {
    if (shortcutEventsContinuation) shortcutEventsContinuation->yield(event);
}

} // namespace voxlet::app
