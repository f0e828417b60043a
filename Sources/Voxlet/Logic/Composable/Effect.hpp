#pragma once

#include "Concurrency/Task.hpp"
#include "Voxlet/Logic/Composable/CancelID.hpp"
#include "Voxlet/Logic/Composable/Send.hpp"

#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace voxlet::app {

// What a reducer asks the store to do after it changed the state: nothing,
// send an action, run an async body that sends actions back, several of these
// at once or one after another, or cancel effects by id. A value: cheap to
// move, copied only when mapped into a parent feature.
template <class Action>
class Effect {
public:
    using Body = std::function<concurrency::Task<void>(Send<Action>)>;

    struct None {};
    struct SendAction {
        Action action;
    };
    struct Run {
        Body body;
    };
    struct Merge {
        std::vector<Effect> effects;
    };
    struct Concatenate {
        std::vector<Effect> effects;
    };
    struct Cancel {
        CancelID id;
    };
    struct Cancellable {
        CancelID id;
        bool cancelInFlight;
        std::vector<Effect> inner; // exactly one
    };
    using Node = std::variant<None, SendAction, Run, Merge, Concatenate, Cancel, Cancellable>;

    Effect() = default;

    static Effect none() { return Effect(); }

    // Sends `action` right after the reducer returns, before anything else
    // happens.
    static Effect send(Action action) { return Effect(SendAction{std::move(action)}); }

    // Runs `body` as a task on the main actor (it may hop elsewhere with
    // switchTo). The effect ends when the body returns; cancelling it cancels
    // the task, which ends silently. Pass the coroutine lambda itself: the
    // store keeps it alive until the task ends. An error other than
    // cancellation is reported as a fault.
    template <class F>
    static Effect run(F body) {
        return Effect(Run{Body(std::move(body))});
    }

    // Runs all at once; ends when all have ended.
    static Effect merge(std::vector<Effect> effects) {
        effects = flatten(std::move(effects));
        if (effects.size() <= 1) {
            return effects.empty() ? none() : std::move(effects.front());
        }
        return Effect(Merge{std::move(effects)});
    }
    template <class... E>
    static Effect merge(Effect first, E... rest) {
        std::vector<Effect> effects;
        effects.reserve(1 + sizeof...(rest));
        effects.push_back(std::move(first));
        (effects.push_back(std::move(rest)), ...);
        return merge(std::move(effects));
    }

    // Runs each after the previous one has ended.
    static Effect concatenate(std::vector<Effect> effects) {
        effects = flatten(std::move(effects));
        if (effects.size() <= 1) {
            return effects.empty() ? none() : std::move(effects.front());
        }
        return Effect(Concatenate{std::move(effects)});
    }
    template <class... E>
    static Effect concatenate(Effect first, E... rest) {
        std::vector<Effect> effects;
        effects.reserve(1 + sizeof...(rest));
        effects.push_back(std::move(first));
        (effects.push_back(std::move(rest)), ...);
        return concatenate(std::move(effects));
    }

    // Cancels every running effect marked with `id`.
    static Effect cancel(CancelID id) { return Effect(Cancel{std::move(id)}); }

    // Marks this effect with `id`; with cancelInFlight, effects already
    // running under the id are cancelled first.
    Effect cancellable(CancelID id, bool cancelInFlight = false) && {
        if (isNone()) {
            return std::move(*this);
        }
        std::vector<Effect> inner;
        inner.push_back(std::move(*this));
        return Effect(Cancellable{std::move(id), cancelInFlight, std::move(inner)});
    }

    bool isNone() const noexcept { return std::holds_alternative<None>(node_); }
    const Node& node() const noexcept { return node_; }

    // The same effect for a parent feature whose action embeds this one.
    template <class ParentAction, class Embed>
    Effect<ParentAction> map(const Embed& embed) const {
        using Parent = Effect<ParentAction>;
        return std::visit(
            [&](const auto& node) -> Parent {
                using N = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<N, None>) {
                    return Parent::none();
                } else if constexpr (std::is_same_v<N, SendAction>) {
                    return Parent::send(ParentAction(embed(node.action)));
                } else if constexpr (std::is_same_v<N, Run>) {
                    auto body = node.body;
                    auto embedCopy = embed;
                    // Not a coroutine: it returns the child body's task, which
                    // lives on in the parent body the store keeps.
                    return Parent::run([body, embedCopy](Send<ParentAction> send) {
                        return body(Send<Action>(
                            [send, embedCopy](Action action) { send(ParentAction(embedCopy(std::move(action)))); }));
                    });
                } else if constexpr (std::is_same_v<N, Merge>) {
                    return Parent::merge(mapAll<ParentAction>(node.effects, embed));
                } else if constexpr (std::is_same_v<N, Concatenate>) {
                    return Parent::concatenate(mapAll<ParentAction>(node.effects, embed));
                } else if constexpr (std::is_same_v<N, Cancel>) {
                    return Parent::cancel(node.id);
                } else {
                    return node.inner.front().template map<ParentAction>(embed).cancellable(node.id,
                                                                                            node.cancelInFlight);
                }
            },
            node_);
    }

private:
    explicit Effect(Node node) : node_(std::move(node)) {}

    static std::vector<Effect> flatten(std::vector<Effect> effects) {
        std::erase_if(effects, [](const Effect& effect) { return effect.isNone(); });
        return effects;
    }

    template <class ParentAction, class Embed>
    static std::vector<Effect<ParentAction>> mapAll(const std::vector<Effect>& effects, const Embed& embed) {
        std::vector<Effect<ParentAction>> mapped;
        mapped.reserve(effects.size());
        for (const auto& effect : effects) {
            mapped.push_back(effect.template map<ParentAction>(embed));
        }
        return mapped;
    }

    Node node_;
};

} // namespace voxlet::app
