#include "Voxlet/Desktop/KeyboardModifiers.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include "Concurrency/Cancellation.hpp"

#include <fmt/format.h>

namespace voxlet::app::KeyboardModifiers {

concurrency::Task<bool> releaseHeld(EventPosting& poster, concurrency::Clock& clock) {
    auto held = poster.heldModifierKeys();
    const auto deadline = clock.now() + releaseBound;
    while (!held.empty() && clock.now() < deadline) {
        co_await clock.sleep(releasePoll);
        concurrency::checkCancellation();
        held = poster.heldModifierKeys();
    }
    if (held.empty()) co_return true;
    vlog(VLogLevel::debug, "Keys: {} modifier keys still held after {} ms; posting their release",
                                      held.size(), releaseBound.count());
    if (!co_await poster.releaseKeys(held)) {
        vlog(VLogLevel::warning, "Keys: the release of the held modifier keys was not taken");
        co_return false;
    }
    if (!poster.heldModifierKeys().empty()) {
        vlog(VLogLevel::warning, "Keys: modifier keys stay held after their release was posted");
        co_return false;
    }
    co_return true;
}

} // namespace voxlet::app::KeyboardModifiers
