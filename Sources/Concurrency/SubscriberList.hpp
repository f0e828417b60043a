#pragma once

#include "Concurrency/Subscription.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace voxlet::concurrency::detail {

// Subscribers called synchronously, in subscription order. A subscriber may
// subscribe or cancel (itself or others) while being called: one cancelled
// during a delivery is not called for the rest of it, one added during a
// delivery first hears the next one.
template <class... Args>
class SubscriberList {
public:
    using Subscriber = std::function<void(Args...)>;

    Subscription add(Subscriber subscriber) {
        auto entry = std::make_shared<Entry>(std::move(subscriber));
        {
            std::lock_guard lock(core_->mutex);
            core_->entries.push_back(entry);
        }
        std::weak_ptr<Core> core = core_;
        return Subscription([core, entry] {
            entry->active.store(false, std::memory_order_release);
            if (auto alive = core.lock()) {
                std::lock_guard lock(alive->mutex);
                std::erase(alive->entries, entry);
            }
        });
    }

    // Calls `subscriber` for a new entry before it joins the list (a current
    // value for the newcomer), then adds it.
    template <class... V>
    Subscription addAfterGreeting(Subscriber subscriber, V&&... greeting) {
        subscriber(std::forward<V>(greeting)...);
        return add(std::move(subscriber));
    }

    template <class... V>
    void send(const V&... values) const {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(core_->mutex);
            snapshot = core_->entries;
        }
        for (const auto& entry : snapshot) {
            if (entry->active.load(std::memory_order_acquire)) {
                entry->subscriber(values...);
            }
        }
    }

    std::size_t count() const {
        std::lock_guard lock(core_->mutex);
        return core_->entries.size();
    }

private:
    struct Entry {
        explicit Entry(Subscriber s) : subscriber(std::move(s)) {}
        Subscriber subscriber;
        std::atomic<bool> active{true};
    };
    struct Core {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

} // namespace voxlet::concurrency::detail
