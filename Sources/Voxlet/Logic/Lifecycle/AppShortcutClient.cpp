#include "Voxlet/Logic/Lifecycle/AppShortcutClient.hpp"

#include "Voxlet/Logic/Composable/FinishedStream.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"

#include "Concurrency/MainActor.hpp"

namespace voxlet::app {

AppDelegateEventsClient AppDelegateEventsClient::live(std::function<concurrency::AsyncStream<AppDelegateEvent>()> events) {
    return AppDelegateEventsClient{std::move(events)};
}

AppDelegateEventsClient AppDelegateEventsClient::unimplemented() {
    return AppDelegateEventsClient{app::unimplemented<decltype(events)>("AppDelegateEventsClient.events",
                                                                        finishedStream<AppDelegateEvent>)};
}

AppDelegateEventsClient AppDelegateEventsClient::testValue() {
    return AppDelegateEventsClient{[] { return finishedStream<AppDelegateEvent>(); }};
}

AppServicesClient AppServicesClient::live(std::function<concurrency::AsyncStream<AppServiceEvent>()> events) {
    return AppServicesClient{std::move(events)};
}

AppServicesClient AppServicesClient::unimplemented() {
    return AppServicesClient{
        app::unimplemented<decltype(events)>("AppServicesClient.events", finishedStream<AppServiceEvent>)};
}

AppServicesClient AppServicesClient::testValue() {
    return AppServicesClient{[] { return finishedStream<AppServiceEvent>(); }};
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

AppShortcutClient AppShortcutClient::unimplemented() {
    return AppShortcutClient{
        app::unimplemented<decltype(events)>("AppShortcutClient.events", finishedStream<AppShortcutEvent>),
        app::unimplemented<decltype(registerShortcuts)>("AppShortcutClient.registerShortcuts")};
}

AppShortcutClient AppShortcutClient::testValue() {
    return AppShortcutClient{[] { return finishedStream<AppShortcutEvent>(); }, [] {}};
}

} // namespace voxlet::app
