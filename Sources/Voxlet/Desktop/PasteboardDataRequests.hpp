#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace voxlet::app {

// How many times other programs asked for the data of one item this program
// offers on a selection (a request for the list of its types is no such
// request): a paste is seen by its target's request. Counted by whoever
// serves the item, as each request comes. Any thread.
class PasteboardDataRequests {
public:
    std::int64_t count() const;
    // One more request; wakes the waiters it passes.
    void note();
    // Calls `then` once the count is past `seen`: at once when it is, else
    // from the thread of the request that passes it. Never called when no
    // such request comes (the caller bounds its own wait).
    void whenPast(std::int64_t seen, std::function<void()> then);

private:
    mutable std::mutex mutex_;
    std::int64_t count_ = 0;
    std::vector<std::pair<std::int64_t, std::function<void()>>> waiters_;
};

} // namespace voxlet::app
