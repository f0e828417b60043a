#pragma once

#include "Concurrency/SubscriberList.hpp"

#include <functional>

namespace voxlet::concurrency {

// An observable object's change announcement (its `objectWillChange`): sent
// before any of its published values is stored.
class WillChangePublisher {
public:
    Subscription subscribe(std::function<void()> subscriber) { return subscribers_.add(std::move(subscriber)); }

    void send() const { subscribers_.send(); }

private:
    detail::SubscriberList<> subscribers_;
};

} // namespace voxlet::concurrency
