#pragma once

#include "VoxletCore/Platform/AccessibilityClientProviding.hpp"

#include "Concurrency/SerialExecutor.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace voxlet::app {

// The core's accessibility seam over AT-SPI (libatspi): an application
// element is the AT-SPI application of a process, "AXFocusedUIElement" its
// focused descendant, "AXSelectedText" the selected text of that element's
// text interface. "Trusted" is what `canPostKeys` answers (DesktopTrust's
// rule); the bus is not part of it.
//
// libatspi is not thread-safe and its calls block on the accessibility bus,
// so every call of it runs on one serial executor over the I/O executor
// (executor()), which also owns the GLib main context the library delivers
// its events on. The one exception is the library's first connection: it
// runs where GLib's default context is owned (the GUI thread, between two of
// its events, while its loop runs that context), as the library sets the bus
// up there before it moves it to the executor's context. The focused element is the one the bus's focus events last
// named, when it still has the focus; only without such an event is the
// tree walked, with a bound on the elements and the time. Each bus call
// times out after callTimeout. Without an accessibility bus (none runs and
// none can be started) nothing of libatspi is called (it would end the
// process) and every read answers serviceUnavailable at once.
//
// The seam's calls may come from any thread: on the executor they run in
// place; from elsewhere they are handed to it and waited for at most
// callTimeout (then they fail with cannotComplete), or connectTimeout while
// the first connection is still being made.
class AtspiAccessibilityClient final : public AccessibilityClientProviding {
public:
    AtspiAccessibilityClient(std::function<bool()> canPostKeys, std::function<std::optional<std::int32_t>()> frontmostPID);
    ~AtspiAccessibilityClient() override;
    AtspiAccessibilityClient(const AtspiAccessibilityClient&) = delete;
    AtspiAccessibilityClient& operator=(const AtspiAccessibilityClient&) = delete;

    bool isProcessTrusted() override;
    std::shared_ptr<RunningApplicationProviding> getFrontmostApplication() override;
    AccessibilityElement createApplicationElement(std::int32_t pid) override;
    AccessibilityAttributeResult copyAttributeValue(const AccessibilityElement& element,
                                                    std::string_view attribute) override;

    // Whether the AT-SPI bus answers: asked on the executor and waited for
    // (at most callTimeout) until it has answered once; from then on the
    // last probe's answer, at once, while a new probe runs behind it.
    bool isBusReachable();

    // The process of the element the focus events last named, while it still
    // has the focus: on a Wayland session the only way to the application
    // the user is in.
    std::optional<std::int32_t> focusedProcess();

    // Connects to the bus and starts following its focus events, on the
    // executor; returns at once. Reads do it themselves when it has not run.
    void start();

    // Where every libatspi call runs.
    concurrency::Executor& executor() { return executor_; }

    // How many elements a search for the focused one visits at most.
    static constexpr int maximumVisitedElements = 4000;
    // The bound of one bus call, of a walk of the tree, and of a wait for the
    // executor from another thread.
    static constexpr std::chrono::milliseconds callTimeout{200};
    // How long the first connection may wait for the bus's address (the
    // session bus may have to start the accessibility bus first).
    static constexpr std::chrono::milliseconds connectTimeout{5000};
    // How often the GLib main context is served for the bus's events while
    // they come; each quiet turn doubles the wait, up to idleEventInterval, so
    // an idle program wakes once a second (a read serves the events first, so
    // a slower pump never gives a stale focus).
    static constexpr std::chrono::milliseconds eventInterval{10};
    static constexpr std::chrono::milliseconds idleEventInterval{1000};
    // The pump's next wait after a turn that delivered `delivered` events.
    static constexpr std::chrono::milliseconds nextEventInterval(std::chrono::milliseconds last, int delivered) {
        if (delivered > 0) return eventInterval;
        return last * 2 < idleEventInterval ? last * 2 : idleEventInterval;
    }

    struct State;

private:
    template <class T>
    std::optional<T> onExecutor(std::function<T()> work);

    std::function<bool()> canPostKeys_;
    std::function<std::optional<std::int32_t>()> frontmostPID_;
    std::shared_ptr<State> state_;
    concurrency::SerialExecutor executor_;
};

} // namespace voxlet::app
