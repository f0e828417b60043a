#include "Voxlet/Logic/Lifecycle/AppShortcutClient.hpp"

#include "Concurrency/MainActor.hpp"

namespace voxlet::app {

namespace {

template <class T>
concurrency::AsyncStream<T> finishedStream() {
    auto [stream, continuation] = concurrency::AsyncStream<T>::makeStream();
    continuation.finish();
    return std::move(stream);
}

} // namespace

AppDelegateEventsClient AppDelegateEventsClient::live(std::function<concurrency::AsyncStream<AppDelegateEvent>()> events) {
    return AppDelegateEventsClient{std::move(events)};
}

AppDelegateEventsClient AppDelegateEventsClient::testValue() {
    return AppDelegateEventsClient{[] { return finishedStream<AppDelegateEvent>(); }};
}

AppServicesClient AppServicesClient::live(std::function<concurrency::AsyncStream<AppServiceEvent>()> events) {
    return AppServicesClient{std::move(events)};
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

AppShortcutClient AppShortcutClient::testValue() {
    return AppShortcutClient{[] { return finishedStream<AppShortcutEvent>(); }, [] {}};
}

} // namespace voxlet::app
