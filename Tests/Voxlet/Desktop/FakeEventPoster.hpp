#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"

#include <functional>
#include <vector>

namespace voxlet::app::test {

// Records the events posted; can refuse to make them.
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

    bool canMakeEvents = true;
    std::vector<KeyEvent> posted;
    std::function<void(const KeyEvent&)> onPost;
};

} // namespace voxlet::app::test
