#pragma once

#include "Voxlet/Logic/Lifecycle/AppDelegateEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppServiceEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutEvent.hpp"

#include "Concurrency/AsyncStream.hpp"

#include <functional>

namespace voxlet::app {

// The event clients through which the lifecycle drains the shell's streams.
// Each is its own dependency key; the shell sets the live values once its
// delegate exists, and until then the unset value answers.
struct AppDelegateEventsClient {
    std::function<concurrency::AsyncStream<AppDelegateEvent>()> events;
    static AppDelegateEventsClient live(std::function<concurrency::AsyncStream<AppDelegateEvent>()> events);
    // Reports "Unimplemented: 'AppDelegateEventsClient.events'" and answers a
    // finished stream.
    static AppDelegateEventsClient unimplemented();
    // A finished stream.
    static AppDelegateEventsClient testValue();
};

struct AppServicesClient {
    std::function<concurrency::AsyncStream<AppServiceEvent>()> events;
    static AppServicesClient live(std::function<concurrency::AsyncStream<AppServiceEvent>()> events);
    // Reports "Unimplemented: 'AppServicesClient.events'" and answers a
    // finished stream.
    static AppServicesClient unimplemented();
    // A finished stream.
    static AppServicesClient testValue();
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
    // Each operation reports "Unimplemented: 'AppShortcutClient.<operation>'";
    // the stream it answers is finished.
    static AppShortcutClient unimplemented();
    // A finished stream; registering does nothing.
    static AppShortcutClient testValue();
};

} // namespace voxlet::app
