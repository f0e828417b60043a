/*
 * Forwards posted keys to whichever road the session's routes name at that moment. A subscription
 * keeps the chosen road in an atomic, and each call looks the road up anew, so a change of routes
 * takes effect at the next call. Waiting for `ready` comes before posting. Separately, the time of
 * the last hot key is kept so that keys can be held back until its release.
 */
#include "Voxlet/Desktop/Routes/PostedKeyRoutes.hpp"

#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"

namespace voxlet::app {

namespace {

// Steady clock, so setting the system time neither stretches nor cuts short the waits measured
// with it.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

PostedKeyRoutes::PostedKeyRoutes(std::shared_ptr<SessionRoutesState> routes, RouteFactory makeRoute,
                                 concurrency::Clock& clock)
    : routes_(std::move(routes)), makeRoute_(std::move(makeRoute)), clock_(clock),
      chosen_(routes_->current()->postedKeys) {
    routes_->subscribe([this](const SessionRoutes& value) { chosen_ = value.postedKeys; });
}

PostedKeyRoutes::~PostedKeyRoutes() = default;

// A road is kept once made, so its state survives a switch away and back. A null from the factory
// leaves a NoKeyRoute in the slot, so the reference is valid and the factory is not asked again
// for that route.
KeyRoute& PostedKeyRoutes::routeFor(SessionRoutes::PostedKeys route) {
    auto& made = made_[route];
    if (!made) made = makeRoute_(route);
    if (!made) made = std::make_unique<NoKeyRoute>();
    return *made;
}

KeyRoute& PostedKeyRoutes::current() { return routeFor(chosen_.load()); }

void PostedKeyRoutes::hotKeyFired() {
    const auto value = routes_->current();
    // A road the session did not offer at start may be there now (a portal
    // the login was still starting): the bus is asked again.
    if (value->probe.busRead && !value->trusted() && !value->refused()) routes_->readAgain();
    current().hotKeyFired();
}

concurrency::Task<bool> PostedKeyRoutes::ready(std::int32_t pid) {
    const auto asked = nowMs();
    while (!routes_->current()->probe.busRead && nowMs() - asked < readingWait.count()) {
        co_await clock_.sleep(std::chrono::milliseconds(50));
    }
    // Named after the wait: the reading may have chosen another road.
    co_return co_await current().ready(pid);
}

std::optional<KeyEvent> PostedKeyRoutes::makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) {
    return current().keys().makeKeyEvent(virtualKeyCode, keyDown);
}

void PostedKeyRoutes::post(const KeyEvent& event) { current().keys().post(event); }

std::vector<std::uint32_t> PostedKeyRoutes::heldModifierKeys() { return current().keys().heldModifierKeys(); }

void PostedKeyRoutes::releaseKeys(const std::vector<std::uint32_t>& serverKeyCodes) {
    current().keys().releaseKeys(serverKeyCodes);
}

void HotKeyReleaseWait::fired() { lastHotKey_ = nowMs(); }

// The time is loaded anew each round, so a second hot key extends the wait: fired at 1000 and
// again at 1100, keys go from 1300 on, not 1200.
concurrency::Task<void> HotKeyReleaseWait::passed(concurrency::Clock& clock) const {
    while (nowMs() - lastHotKey_.load() < wait.count()) co_await clock.sleep(std::chrono::milliseconds(20));
}

} // namespace voxlet::app
