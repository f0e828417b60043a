#pragma once

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace voxlet::app::test {

// Drains a stream on the main actor into a list a test reads; stop() ends
// the stream the way a consumer does, by cancelling the iterating task.
template <class T>
class StreamCollector {
public:
    explicit StreamCollector(concurrency::AsyncStream<T> stream) : state_(std::make_shared<State>()) {
        auto state = state_;
        auto drain = [state, stream = std::make_shared<concurrency::AsyncStream<T>>(std::move(stream))]()
            -> concurrency::Task<void> {
            while (auto value = co_await stream->next()) {
                std::lock_guard guard(state->mutex);
                state->values.push_back(std::move(*value));
            }
            std::lock_guard guard(state->mutex);
            state->ended = true;
        };
        handle_ = concurrency::spawn(concurrency::MainActor::executor(), std::move(drain));
    }
    ~StreamCollector() { stop(); }
    StreamCollector(const StreamCollector&) = delete;
    StreamCollector& operator=(const StreamCollector&) = delete;

    std::vector<T> values() const {
        std::lock_guard guard(state_->mutex);
        return state_->values;
    }
    std::size_t count() const {
        std::lock_guard guard(state_->mutex);
        return state_->values.size();
    }
    bool ended() const {
        std::lock_guard guard(state_->mutex);
        return state_->ended;
    }
    bool isDone() const { return handle_.isDone(); }
    void stop() { handle_.cancel(); }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<T> values;
        bool ended = false;
    };
    std::shared_ptr<State> state_;
    concurrency::TaskHandle<void> handle_;
};

} // namespace voxlet::app::test
