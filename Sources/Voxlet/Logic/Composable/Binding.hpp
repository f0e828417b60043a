#pragma once

#include <functional>
#include <utility>

namespace voxlet::app {

// A two-way handle on one value of a store's state, for a control: get()
// reads the store, set() sends the feature's binding action.
template <class V>
class Binding {
public:
    Binding(std::function<const V&()> get, std::function<void(V)> set) : get_(std::move(get)), set_(std::move(set)) {}

    const V& get() const { return get_(); }
    void set(V value) const { set_(std::move(value)); }

private:
    std::function<const V&()> get_;
    std::function<void(V)> set_;
};

} // namespace voxlet::app
