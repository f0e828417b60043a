#include "Voxlet/Logic/Composable/detail/EffectRuntimeBase.hpp"

#include <algorithm>
#include <utility>

namespace voxlet::app::detail {

void EffectToken::release() {
    if (pending_ == 0 || --pending_ > 0 || finished_) {
        return;
    }
    finished_ = true;
    auto jobs = std::exchange(whenFinished_, {});
    for (auto& job : jobs) {
        job();
    }
}

void EffectToken::whenFinished(std::function<void()> job) {
    if (finished_) {
        job();
        return;
    }
    whenFinished_.push_back(std::move(job));
}

EffectRuntimeBase::~EffectRuntimeBase() = default;

void EffectRuntimeBase::cancel(const CancelID& id) {
    auto found = tokens_.find(id);
    if (found == tokens_.end()) {
        return;
    }
    // Ending a token removes it from the list: work on a copy.
    auto tokens = found->second;
    for (const auto& weak : tokens) {
        if (auto token = weak.lock()) {
            cancelToken(*token);
        }
    }
}

void EffectRuntimeBase::cancelToken(EffectToken& token) {
    if (token.finished_) {
        return;
    }
    token.cancelled_ = true;
    auto leaves = token.leaves_;
    for (const auto& weak : leaves) {
        if (auto leaf = weak.lock()) {
            cancelLeaf(leaf);
        }
    }
}

void EffectRuntimeBase::shutdown() {
    shutDown_ = true;
    std::vector<std::shared_ptr<EffectLeaf>> leaves;
    leaves.reserve(running_.size());
    for (const auto& [raw, leaf] : running_) {
        leaves.push_back(leaf);
    }
    for (const auto& leaf : leaves) {
        cancelLeaf(leaf);
    }
}

bool EffectRuntimeBase::isCancelled(const ScopeChain& scope) const noexcept {
    if (shutDown_) {
        return true;
    }
    for (const EffectScope* link = scope.get(); link != nullptr; link = link->outer.get()) {
        if (link->token->cancelled_) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<EffectToken> EffectRuntimeBase::openToken(const CancelID& id, std::function<void()> done) {
    auto token = std::make_shared<EffectToken>(id);
    auto& list = tokens_[id];
    std::erase_if(list, [](const std::weak_ptr<EffectToken>& weak) { return weak.expired(); });
    list.push_back(token);
    std::weak_ptr<EffectToken> weak = token;
    token->whenFinished([this, id, weak, done = std::move(done)] {
        if (auto found = tokens_.find(id); found != tokens_.end()) {
            auto alive = weak.lock();
            std::erase_if(found->second, [&](const std::weak_ptr<EffectToken>& entry) {
                auto entryToken = entry.lock();
                return !entryToken || entryToken == alive;
            });
            if (found->second.empty()) {
                tokens_.erase(found);
            }
        }
        done();
    });
    return token;
}

void EffectRuntimeBase::registerLeaf(const std::shared_ptr<EffectLeaf>& leaf, const ScopeChain& scope) {
    running_.emplace(leaf.get(), leaf);
    for (const EffectScope* link = scope.get(); link != nullptr; link = link->outer.get()) {
        auto& leaves = link->token->leaves_;
        std::erase_if(leaves, [](const std::weak_ptr<EffectLeaf>& weak) { return weak.expired(); });
        leaves.push_back(leaf);
    }
}

void EffectRuntimeBase::finishLeaf(const std::shared_ptr<EffectLeaf>& leaf) {
    if (leaf->finished) {
        return;
    }
    leaf->finished = true;
    running_.erase(leaf.get());
    if (auto done = std::exchange(leaf->done, nullptr)) {
        done();
    }
}

void EffectRuntimeBase::cancelLeaf(const std::shared_ptr<EffectLeaf>& leaf) {
    if (leaf->finished) {
        return;
    }
    *leaf->cancelled = true;
    if (leaf->handle) {
        leaf->handle.cancel();
    }
    finishLeaf(leaf);
}

std::vector<std::string> EffectRuntimeBase::runningOrigins() const {
    std::vector<std::string> origins;
    for (const auto& [raw, leaf] : running_) {
        origins.push_back(leaf->origin);
    }
    std::sort(origins.begin(), origins.end());
    return origins;
}

} // namespace voxlet::app::detail
