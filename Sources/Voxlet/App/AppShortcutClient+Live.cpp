#include "Voxlet/Logic/Lifecycle/AppShortcutClient.hpp"

#include "Concurrency/MainActor.hpp"

namespace voxlet::app {

AppDelegateEventsClient AppDelegateEventsClient::live(std::function<concurrency::AsyncStream<AppDelegateEvent>()> events) {
    return AppDelegateEventsClient{std::move(events)};
}

AppServicesClient AppServicesClient::live(std::function<concurrency::AsyncStream<AppServiceEvent>()> events) {
    return AppServicesClient{std::move(events)};
}

AppShortcutClient AppShortcutClient::makeLive(std::function<concurrency::AsyncStream<AppShortcutEvent>()> events,
                                              std::function<void(AppShortcutEvent)> publish,
                                              std::function<void(std::function<void(AppShortcutEvent)>)> install) {
    AppShortcutClient client;
    client.events = std::move(events);
    client.registerShortcuts = [publish = std::move(publish), install = std::move(install)] {
        concurrency::MainActor::executor().post([publish, install] { install(publish); });
    };
    return client;
}

} // namespace voxlet::app
