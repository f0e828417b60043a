#pragma once

#include "Concurrency/SubscriberList.hpp"
#include "Concurrency/WillChangePublisher.hpp"

#include <functional>
#include <utility>

namespace voxlet::concurrency {

// An observable value. set() first announces the change on the owner's
// WillChangePublisher (when given), then hands the new value to every
// subscriber, synchronously and in subscription order, and only then stores
// it: a subscriber that reads get() still sees the previous value. A new
// subscriber is called at once with the current value. Every assignment is
// delivered, also one equal to the current value. Written on one thread at a
// time (its owner's executor); subscriptions may be made or cancelled anywhere.
template <class T>
class Published {
public:
    explicit Published(T initial, WillChangePublisher* objectWillChange = nullptr)
        : value_(std::move(initial)), objectWillChange_(objectWillChange) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; } // NOLINT(google-explicit-constructor)

    void set(T newValue) {
        if (objectWillChange_ != nullptr) {
            objectWillChange_->send();
        }
        subscribers_.send(newValue);
        value_ = std::move(newValue);
    }

    Published& operator=(T newValue) {
        set(std::move(newValue));
        return *this;
    }

    // In-place change: the edited copy is published like a set().
    template <class F>
    void modify(F&& edit) {
        T copy = value_;
        std::forward<F>(edit)(copy);
        set(std::move(copy));
    }

    Subscription subscribe(std::function<void(const T&)> subscriber) {
        return subscribers_.addAfterGreeting(std::move(subscriber), value_);
    }

private:
    T value_;
    WillChangePublisher* objectWillChange_;
    detail::SubscriberList<const T&> subscribers_;
};

} // namespace voxlet::concurrency
