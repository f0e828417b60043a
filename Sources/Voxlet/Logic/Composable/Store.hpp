#pragma once

#include "Concurrency/Fault.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/Subscription.hpp"
#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/Logic/Composable/Binding.hpp"
#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/StoreTask.hpp"
#include "Voxlet/Logic/Composable/detail/EffectRuntime.hpp"
#include "Voxlet/Logic/Composable/detail/ObserverList.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace voxlet::app {

template <class State, class Action>
class TestStore;

namespace detail {

template <class State, class Action>
class StoreCore {
public:
    virtual ~StoreCore() = default;
    virtual const State& state() const = 0;
    virtual StoreTask send(Action action) = 0;
    virtual concurrency::Subscription observe(std::function<void()> changed) = 0;
};

// The store that owns the state, the reducer and the running effects.
template <class State, class Action>
class RootStoreCore final : public StoreCore<State, Action>, public EffectRuntime<Action> {
public:
    RootStoreCore(State initial, Reducer<State, Action> reducer, DependencyValues dependencies,
                  concurrency::Executor& main)
        : EffectRuntime<Action>(main),
          state_(std::move(initial)),
          reducer_(std::move(reducer)),
          dependencies_(std::move(dependencies)) {}

    // A feature torn down takes its effects with it.
    ~RootStoreCore() override { this->shutdown(); }

    const State& state() const override { return state_; }

    StoreTask send(Action action) override {
        concurrency::MainActor::assertIsolated("Store.send");
        auto group = std::make_shared<EffectToken>(std::nullopt);
        enqueue(std::move(action), group);
        return StoreTask(group, std::weak_ptr<EffectRuntimeBase>(this->weak_from_this()));
    }

    void enqueue(Action action, std::shared_ptr<EffectToken> group) override {
        if (group) {
            group->retain();
        }
        queue_.push_back(Queued{std::move(action), std::move(group)});
        if (!draining_) {
            drain();
        }
    }

    concurrency::Subscription observe(std::function<void()> changed) override {
        return observers_.add(std::move(changed));
    }

    const DependencyValues& dependencies() const noexcept { return dependencies_; }
    DependencyValues& dependencies() noexcept { return dependencies_; }

    // Set by the test store: names the action that started a body.
    std::function<std::string(const Action&)> describeOrigin;

private:
    struct Queued {
        Action action;
        std::shared_ptr<EffectToken> group;
    };

    // Actions sent while one is being reduced (an Effect::send, a body's send
    // from inside the reducer's effects) wait their turn here: one reduction
    // at a time, in the order sent.
    void drain() {
        draining_ = true;
        {
            DependencyValues::Scope current(dependencies_);
            while (!queue_.empty()) {
                Queued next = std::move(queue_.front());
                queue_.pop_front();
                Effect<Action> effect;
                try {
                    effect = reducer_(state_, next.action);
                } catch (...) {
                    concurrency::reportThrown("Store reducer");
                }
                std::function<std::string()> origin;
                if (describeOrigin) {
                    origin = [describeAction = describeOrigin, action = next.action] { return describeAction(action); };
                }
                auto group = next.group;
                ScopeChain scope = group ? std::make_shared<const EffectScope>(EffectScope{group, nullptr}) : nullptr;
                this->start(
                    effect, scope, group,
                    [group] {
                        if (group) {
                            group->release();
                        }
                    },
                    origin);
            }
        }
        draining_ = false;
        observers_.notify();
    }

    State state_;
    Reducer<State, Action> reducer_;
    DependencyValues dependencies_;
    std::deque<Queued> queue_;
    bool draining_ = false;
    ObserverList observers_;
};

// A view of a part of a parent store: reads the child's state from the
// parent's, sends child actions wrapped into parent actions.
template <class State, class Action, class ParentState, class ParentAction>
class ScopedStoreCore final : public StoreCore<State, Action> {
public:
    ScopedStoreCore(std::shared_ptr<StoreCore<ParentState, ParentAction>> parent,
                    std::function<const State&(const ParentState&)> toChild,
                    std::function<ParentAction(Action)> embed)
        : parent_(std::move(parent)), toChild_(std::move(toChild)), embed_(std::move(embed)) {}

    const State& state() const override { return toChild_(parent_->state()); }
    StoreTask send(Action action) override { return parent_->send(embed_(std::move(action))); }
    concurrency::Subscription observe(std::function<void()> changed) override {
        return parent_->observe(std::move(changed));
    }

private:
    std::shared_ptr<StoreCore<ParentState, ParentAction>> parent_;
    std::function<const State&(const ParentState&)> toChild_;
    std::function<ParentAction(Action)> embed_;
};

} // namespace detail

// The state of a feature and the one way to change it: actions reduced on the
// main actor, one at a time, whose effects run on the runtime and send their
// actions back. Copies are handles on one store; when the last handle of the
// root store goes, its running effects are cancelled.
template <class State, class Action>
class Store {
public:
    // A root store over `initial` state with the dependencies current now
    // (the process-wide ones outside any store), changed by `prepare`.
    Store(State initial, Reducer<State, Action> reducer,
          const std::function<void(DependencyValues&)>& prepare = {})
        : Store(makeRoot(std::move(initial), std::move(reducer), DependencyValues(DependencyValues::current()),
                         prepare)) {}

    const State& state() const { return core_->state(); }

    // Reduces `action` now (after any reduction in progress), starts its
    // effects and returns their task.
    StoreTask send(Action action) const { return core_->send(std::move(action)); }

    // `changed(state)` after each round of reductions.
    concurrency::Subscription observe(std::function<void(const State&)> changed) const {
        std::weak_ptr<detail::StoreCore<State, Action>> weak = core_;
        return core_->observe([weak, changed = std::move(changed)] {
            if (auto core = weak.lock()) {
                changed(core->state());
            }
        });
    }

    // A store of a child feature: `toChild` gives the child's state inside
    // this one (a member pointer, or a function returning a reference), the
    // case embeds the child's actions in this store's.
    template <class ToChild, class ChildAction>
    auto scope(ToChild toChild, ActionCase<Action, ChildAction> actionCase) const {
        using ChildState = std::remove_cvref_t<std::invoke_result_t<ToChild, const State&>>;
        std::function<const ChildState&(const State&)> get = [toChild](const State& state) -> const ChildState& {
            return std::invoke(toChild, state);
        };
        auto core = std::make_shared<detail::ScopedStoreCore<ChildState, ChildAction, State, Action>>(
            core_, std::move(get), std::move(actionCase.embed));
        return Store<ChildState, ChildAction>(std::move(core));
    }

    // A handle on one field for a control; setting it sends the feature's
    // BindingAction<State>.
    template <class V>
    Binding<V> binding(std::string name, V State::*member) const {
        static_assert(std::is_constructible_v<Action, BindingAction<State>>,
                      "the feature's action needs a BindingAction<State> case");
        auto core = core_;
        return Binding<V>([core, member]() -> const V& { return core->state().*member; },
                          [core, member, name = std::move(name)](V value) {
                              core->send(Action(BindingAction<State>::set(name, member, std::move(value))));
                          });
    }

private:
    template <class, class>
    friend class Store;
    template <class, class>
    friend class TestStore;

    explicit Store(std::shared_ptr<detail::StoreCore<State, Action>> core) : core_(std::move(core)) {}

    static std::shared_ptr<detail::StoreCore<State, Action>> makeRoot(
        State initial, Reducer<State, Action> reducer, DependencyValues dependencies,
        const std::function<void(DependencyValues&)>& prepare) {
        if (prepare) {
            prepare(dependencies);
        }
        return std::make_shared<detail::RootStoreCore<State, Action>>(
            std::move(initial), std::move(reducer), std::move(dependencies), concurrency::MainActor::executor());
    }

    std::shared_ptr<detail::StoreCore<State, Action>> core_;
};

} // namespace voxlet::app
