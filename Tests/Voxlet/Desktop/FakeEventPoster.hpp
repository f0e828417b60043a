#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"

#include <functional>
#include <vector>

namespace voxlet::app::test {

// Records the events posted; can refuse to make them. Modifier keys can be
// held: the user lets them go after `heldForQueries` questions about them
// (never when negative), and a posted release takes unless `releaseSticks`.
class FakeEventPoster final : public EventPosting {
public:
    std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override {
        if (!canMakeEvents) return std::nullopt;
        return KeyEvent{virtualKeyCode, static_cast<std::uint32_t>(virtualKeyCode) + 100, keyDown, 0};
    }
    void post(const KeyEvent& event) override {
        posted.push_back(event);
        if (onPost) onPost(event);
    }

    std::vector<std::uint32_t> heldModifierKeys() override {
        ++modifierQueries;
        if (heldForQueries >= 0 && modifierQueries > heldForQueries) held.clear();
        return held;
    }
    void releaseKeys(const std::vector<std::uint32_t>& serverKeyCodes) override {
        released.push_back(serverKeyCodes);
        postedBeforeRelease = posted.size();
        if (!releaseSticks) held.clear();
    }

    bool canMakeEvents = true;
    std::vector<KeyEvent> posted;
    std::function<void(const KeyEvent&)> onPost;
    std::vector<std::uint32_t> held;
    int heldForQueries = -1;
    bool releaseSticks = false;
    int modifierQueries = 0;
    std::vector<std::vector<std::uint32_t>> released;
    std::size_t postedBeforeRelease = 0;
};

} // namespace voxlet::app::test
