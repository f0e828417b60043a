#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"

#include "VoxletCore/Platform/SessionRoutes.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace voxlet::app {

class SessionRoutesState;

// One road for posted keys: its keys, what it does when a hot key fires, and
// when keys may go to a target.
class KeyRoute {
public:
    virtual ~KeyRoute() = default;
    virtual EventPosting& keys() = 0;
    // A Listen or Read hot key fired (GUI thread).
    virtual void hotKeyFired() {}
    // Waits until keys can reach the process `pid`; false when they cannot.
    virtual concurrency::Task<bool> ready(std::int32_t pid) = 0;
};

// The keys of whichever road the session's routes name now: every call goes
// to that road's keys, and `ready` first waits (bounded) for the routes' bus
// reading where it is under way. The roads are made once each, when first
// named, by `makeRoute`. GUI thread, but for `keys()`' event calls.
class PostedKeyRoutes final : public EventPosting {
public:
    using RouteFactory = std::function<std::unique_ptr<KeyRoute>(SessionRoutes::PostedKeys route)>;

    PostedKeyRoutes(std::shared_ptr<SessionRoutesState> routes, RouteFactory makeRoute, concurrency::Clock& clock);
    ~PostedKeyRoutes() override;

    // How long a paste waits for the session's bus questions (the portal a
    // login is still starting) before it takes the routes as they are.
    static constexpr std::chrono::milliseconds readingWait{6000};

    void hotKeyFired();
    concurrency::Task<bool> ready(std::int32_t pid);
    SessionRoutes::PostedKeys route() const { return chosen_.load(); }

    std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override;
    void post(const KeyEvent& event) override;
    std::vector<std::uint32_t> heldModifierKeys() override;
    void releaseKeys(const std::vector<std::uint32_t>& serverKeyCodes) override;

private:
    KeyRoute& current();
    KeyRoute& routeFor(SessionRoutes::PostedKeys route);

    std::shared_ptr<SessionRoutesState> routes_;
    RouteFactory makeRoute_;
    concurrency::Clock& clock_;
    std::atomic<SessionRoutes::PostedKeys> chosen_;
    std::map<SessionRoutes::PostedKeys, std::unique_ptr<KeyRoute>> made_;
};

// The road of a session without posted keys: nothing can be typed.
class NoKeyRoute final : public KeyRoute, private EventPosting {
public:
    EventPosting& keys() override { return *this; }
    concurrency::Task<bool> ready(std::int32_t) override { co_return false; }

private:
    std::optional<KeyEvent> makeKeyEvent(std::uint16_t, bool) override { return std::nullopt; }
    void post(const KeyEvent&) override {}
};

// The hot key's own release, where the road cannot see it (a virtual
// keyboard, the portal's): keys wait this long after the hot key fired.
class HotKeyReleaseWait {
public:
    static constexpr std::chrono::milliseconds wait{200};
    void fired();
    concurrency::Task<void> passed(concurrency::Clock& clock) const;

private:
    std::atomic<std::int64_t> lastHotKey_{0}; // steady clock, in ms
};

} // namespace voxlet::app
