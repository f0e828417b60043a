#pragma once

#include "Concurrency/Subscription.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace voxlet::app::detail {

// Callbacks told that a store's state changed, in subscription order. Main
// actor only; an observer may subscribe or cancel while being told.
class ObserverList {
public:
    concurrency::Subscription add(std::function<void()> observer) {
        auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
        core_->entries.push_back(entry);
        std::weak_ptr<Core> weak = core_;
        return concurrency::Subscription([weak, entry] {
            entry->active = false;
            if (auto core = weak.lock()) {
                std::erase(core->entries, entry);
            }
        });
    }

    void notify() const {
        if (core_->entries.empty()) {
            return;
        }
        auto snapshot = core_->entries;
        for (const auto& entry : snapshot) {
            if (entry->active) {
                entry->observer();
            }
        }
    }

private:
    struct Entry {
        std::function<void()> observer;
        bool active;
    };
    struct Core {
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

} // namespace voxlet::app::detail
