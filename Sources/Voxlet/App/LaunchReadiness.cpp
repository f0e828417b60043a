#include "Voxlet/App/LaunchReadiness.hpp"

#include <algorithm>
#include <utility>

namespace voxlet::app {

const char* describe(LaunchReadiness::Need need) {
    switch (need) {
    case LaunchReadiness::Need::settings: return "settings";
    case LaunchReadiness::Need::models: return "models";
    case LaunchReadiness::Need::routes: return "routes";
    }
    return "?";
}

bool LaunchReadiness::isReady() const {
    return std::all_of(complete_.begin(), complete_.end(), [](bool done) { return done; });
}

void LaunchReadiness::complete(Need need) {
    auto& done = complete_[static_cast<std::size_t>(need)];
    if (done) return;
    done = true;
    if (!isReady()) return;
    // A job may hold another (it runs at once then: every need is complete).
    auto held = std::exchange(held_, {});
    for (auto& job : held) job();
}

void LaunchReadiness::whenReady(std::function<void()> job) {
    if (isReady()) {
        job();
        return;
    }
    held_.push_back(std::move(job));
}

std::string LaunchReadiness::waitingFor() const {
    std::string open;
    for (std::size_t index = 0; index < needCount; ++index) {
        if (complete_[index]) continue;
        if (!open.empty()) open += ", ";
        open += describe(static_cast<Need>(index));
    }
    return open;
}

} // namespace voxlet::app
