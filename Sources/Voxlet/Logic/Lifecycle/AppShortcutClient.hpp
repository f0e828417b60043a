#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Lifecycle/AppDelegateEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppServiceEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutEvent.hpp"

#include "Concurrency/AsyncStream.hpp"

#include <functional>

namespace voxlet::app {

// The event clients through which the lifecycle drains the shell's streams.
// Each is its own dependency key; the shell sets the live values once its
// delegate exists, and until then the unset value answers (a finished
// stream, after its report). Under tests each stream is already finished.
struct AppDelegateEventsClient {
    std::function<concurrency::AsyncStream<AppDelegateEvent>()> events;
    static AppDelegateEventsClient live(std::function<concurrency::AsyncStream<AppDelegateEvent>()> events);
    static auto operations() { return std::make_tuple(operation<&AppDelegateEventsClient::events>("events")); }
};

struct AppServicesClient {
    std::function<concurrency::AsyncStream<AppServiceEvent>()> events;
    static AppServicesClient live(std::function<concurrency::AsyncStream<AppServiceEvent>()> events);
    static auto operations() { return std::make_tuple(operation<&AppServicesClient::events>("events")); }
};

struct AppShortcutClient {
    std::function<concurrency::AsyncStream<AppShortcutEvent>()> events;
    std::function<void()> registerShortcuts;

    // `install` installs the hot keys with `publish` (AppShortcutRegistration
    // over the program's registrar); registerShortcuts runs it in a
    // main-actor job and returns at once.
    static AppShortcutClient makeLive(std::function<concurrency::AsyncStream<AppShortcutEvent>()> events,
                                      std::function<void(AppShortcutEvent)> publish,
                                      std::function<void(std::function<void(AppShortcutEvent)>)> install);
    // Under tests registering does nothing.
    static auto operations() {
        return std::make_tuple(operation<&AppShortcutClient::events>("events"),
                               operation<&AppShortcutClient::registerShortcuts>("registerShortcuts"));
    }
};

} // namespace voxlet::app
