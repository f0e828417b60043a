#pragma once

#include <functional>
#include <utility>

namespace voxlet::app {

// What an effect's body sends its actions back with: `send(Action::Tick{})`.
// Callable from any thread (the action is reduced on the main actor: at once
// when the caller is there, else posted). Once the effect is cancelled, or its
// store is gone, what it sends is dropped.
template <class Action>
class Send {
public:
    Send() = default;
    explicit Send(std::function<void(Action)> sink) : sink_(std::move(sink)) {}

    void operator()(Action action) const {
        if (sink_) {
            sink_(std::move(action));
        }
    }

private:
    std::function<void(Action)> sink_;
};

} // namespace voxlet::app
