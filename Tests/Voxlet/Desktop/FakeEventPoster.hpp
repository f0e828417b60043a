#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"

#include "Concurrency/CheckedContinuation.hpp"

#include <functional>
#include <vector>

namespace voxlet::app::test {

// Records the events posted; can refuse to make them. Each post answers at
// once with `answers` (true once they run out), or, while `holdAnswers`,
// waits until the test answers the pending one with answerPending (a route
// whose answer has not come). Modifier keys can be held: the user lets them
// go after `heldForQueries` questions about them (never when negative), and a
// posted release takes unless `releaseSticks`.
class FakeEventPoster final : public EventPosting {
public:
    std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override {
        if (!canMakeEvents) return std::nullopt;
        return KeyEvent{virtualKeyCode, static_cast<std::uint32_t>(virtualKeyCode) + 100, keyDown, 0};
    }
    concurrency::Task<bool> post(KeyEvent event) override {
        posted.push_back(event);
        if (onPost) onPost(event);
        if (holdAnswers) {
            auto wait = [this](concurrency::CheckedContinuation<bool> continuation) { pending.push_back(continuation); };
            co_return co_await concurrency::withCheckedContinuation<bool>(wait);
        }
        if (answers.empty()) co_return true;
        const bool answer = answers.front();
        answers.erase(answers.begin());
        co_return answer;
    }
    // Answers the oldest post still waiting; false when none waits.
    bool answerPending(bool taken) {
        if (pending.empty()) return false;
        auto continuation = pending.front();
        pending.erase(pending.begin());
        continuation.resume(taken);
        return true;
    }

    std::vector<std::uint32_t> heldModifierKeys() override {
        ++modifierQueries;
        if (heldForQueries >= 0 && modifierQueries > heldForQueries) held.clear();
        return held;
    }
    concurrency::Task<bool> releaseKeys(const std::vector<std::uint32_t>& serverKeyCodes) override {
        released.push_back(serverKeyCodes);
        postedBeforeRelease = posted.size();
        if (!releaseSticks) held.clear();
        co_return true;
    }

    bool canMakeEvents = true;
    std::vector<KeyEvent> posted;
    std::function<void(const KeyEvent&)> onPost;
    std::vector<bool> answers;
    bool holdAnswers = false;
    std::vector<concurrency::CheckedContinuation<bool>> pending;
    std::vector<std::uint32_t> held;
    int heldForQueries = -1;
    bool releaseSticks = false;
    int modifierQueries = 0;
    std::vector<std::vector<std::uint32_t>> released;
    std::size_t postedBeforeRelease = 0;
};

} // namespace voxlet::app::test
