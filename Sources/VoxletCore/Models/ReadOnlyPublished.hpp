#pragma once

#include "Concurrency/Published.hpp"
#include "Concurrency/Subscription.hpp"

#include <functional>
#include <utility>

namespace voxlet {

// A published value of the model store as its users see it: read with get(),
// watched with subscribe(). Only the store's own parts write it.
template <class T>
class ReadOnlyPublished {
public:
    explicit ReadOnlyPublished(concurrency::Published<T>& value) noexcept : value_(&value) {}

    const T& get() const noexcept { return value_->get(); }

    // Called at once with the current value, then with every assignment
    // before it is stored (see Published).
    concurrency::Subscription subscribe(std::function<void(const T&)> subscriber) const {
        return value_->subscribe(std::move(subscriber));
    }

private:
    concurrency::Published<T>* value_;
};

} // namespace voxlet
