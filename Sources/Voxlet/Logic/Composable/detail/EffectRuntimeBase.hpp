#pragma once

#include "Concurrency/Executor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Voxlet/Logic/Composable/CancelID.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace voxlet::app::detail {

class EffectLeaf;

// A part of a running effect tree that can end as a whole: a cancellable
// effect (with its id) or everything one `send` started (no id). It ends when
// the last piece it holds ends; cancelling it cancels every running body
// inside it, which ends them at once, so the part ends at once too.
class EffectToken {
public:
    explicit EffectToken(std::optional<CancelID> id) : id_(std::move(id)) {}

    const std::optional<CancelID>& id() const noexcept { return id_; }
    bool isCancelled() const noexcept { return cancelled_; }
    bool isFinished() const noexcept { return finished_; }

    void retain() noexcept { ++pending_; }
    void release();

    // Runs `job` when the token ends (at once when it has).
    void whenFinished(std::function<void()> job);

private:
    friend class EffectRuntimeBase;

    std::optional<CancelID> id_;
    std::size_t pending_ = 0;
    bool cancelled_ = false;
    bool finished_ = false;
    std::vector<std::weak_ptr<EffectLeaf>> leaves_;
    std::vector<std::function<void()>> whenFinished_;
};

// The tokens an effect runs inside, innermost first.
struct EffectScope {
    std::shared_ptr<EffectToken> token;
    std::shared_ptr<const EffectScope> outer;
};
using ScopeChain = std::shared_ptr<const EffectScope>;

// One running body (an Effect::run).
class EffectLeaf {
public:
    // Read and written on the main actor; the body's sends check it there.
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    bool finished = false;
    concurrency::TaskHandle<void> handle;
    std::function<void()> done;
    std::string origin;
};

// What a store needs of its running effects whatever its action type: ids,
// cancellation, the count of running bodies. Main actor only.
class EffectRuntimeBase {
public:
    explicit EffectRuntimeBase(concurrency::Executor& mainExecutor) : main_(&mainExecutor) {}
    virtual ~EffectRuntimeBase();
    EffectRuntimeBase(const EffectRuntimeBase&) = delete;
    EffectRuntimeBase& operator=(const EffectRuntimeBase&) = delete;

    concurrency::Executor& mainExecutor() const noexcept { return *main_; }

    // Cancels every token marked `id` that is running now.
    void cancel(const CancelID& id);

    // The store is going away: cancels every running body; nothing new starts.
    void shutdown();
    bool isShutDown() const noexcept { return shutDown_; }

    // True when the store shut down or a token of `scope` was cancelled.
    bool isCancelled(const ScopeChain& scope) const noexcept;

    // Opens a token marked `id` inside `scope`; `done` runs when it ends.
    std::shared_ptr<EffectToken> openToken(const CancelID& id, std::function<void()> done);

    // Records a started body, inside every token of `scope`.
    void registerLeaf(const std::shared_ptr<EffectLeaf>& leaf, const ScopeChain& scope);

    // The body ended (or was cancelled): runs its `done` once.
    void finishLeaf(const std::shared_ptr<EffectLeaf>& leaf);

    void cancelToken(EffectToken& token);

    std::size_t runningCount() const noexcept { return running_.size(); }
    std::vector<std::string> runningOrigins() const;

    // Whether bodies remember which action started them (for test failures).
    bool tracksOrigins = false;

private:
    void cancelLeaf(const std::shared_ptr<EffectLeaf>& leaf);

    concurrency::Executor* main_;
    std::unordered_map<EffectLeaf*, std::shared_ptr<EffectLeaf>> running_;
    std::unordered_map<CancelID, std::vector<std::weak_ptr<EffectToken>>> tokens_;
    bool shutDown_ = false;
};

} // namespace voxlet::app::detail
