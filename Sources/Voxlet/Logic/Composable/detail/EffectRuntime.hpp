#pragma once

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/Fault.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/detail/EffectRuntimeBase.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace voxlet::app::detail {

// Runs the effects of one store. Every call is on the main actor.
template <class Action>
class EffectRuntime : public EffectRuntimeBase, public std::enable_shared_from_this<EffectRuntime<Action>> {
public:
    using EffectRuntimeBase::EffectRuntimeBase;

    // Takes an action an effect sent; `group` is the token of the send that
    // led to it (absent for what a running body sends).
    virtual void enqueue(Action action, std::shared_ptr<EffectToken> group) = 0;

    // Starts `effect` inside `scope` (whose outermost token, when it has no
    // id, is the group of the send); `done` runs once when it has ended.
    // `origin` names the action that returned it.
    void start(const Effect<Action>& effect, const ScopeChain& scope, const std::shared_ptr<EffectToken>& group,
               std::function<void()> done, const std::function<std::string()>& origin) {
        if (effect.isNone() || isCancelled(scope)) {
            done();
            return;
        }
        using E = Effect<Action>;
        std::visit(
            [&](const auto& node) {
                using N = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<N, typename E::None>) {
                    done();
                } else if constexpr (std::is_same_v<N, typename E::SendAction>) {
                    enqueue(node.action, group);
                    done();
                } else if constexpr (std::is_same_v<N, typename E::Run>) {
                    startBody(node.body, scope, std::move(done), origin);
                } else if constexpr (std::is_same_v<N, typename E::Merge>) {
                    startMerge(node.effects, scope, group, std::move(done), origin);
                } else if constexpr (std::is_same_v<N, typename E::Concatenate>) {
                    auto sequence = std::make_shared<Sequence>();
                    sequence->keepAlive = std::make_shared<E>(effect);
                    sequence->effects = &std::get<typename E::Concatenate>(sequence->keepAlive->node()).effects;
                    sequence->scope = scope;
                    sequence->group = group;
                    sequence->done = std::move(done);
                    sequence->origin = origin;
                    advance(sequence);
                } else if constexpr (std::is_same_v<N, typename E::Cancel>) {
                    cancel(node.id);
                    done();
                } else {
                    if (node.cancelInFlight) {
                        cancel(node.id);
                    }
                    auto token = openToken(node.id, std::move(done));
                    token->retain();
                    auto inner = std::make_shared<const EffectScope>(EffectScope{token, scope});
                    start(node.inner.front(), inner, group, [token] { token->release(); }, origin);
                }
            },
            effect.node());
    }

private:
    struct Sequence {
        std::shared_ptr<const Effect<Action>> keepAlive;
        const std::vector<Effect<Action>>* effects = nullptr;
        std::size_t next = 0;
        ScopeChain scope;
        std::shared_ptr<EffectToken> group;
        std::function<void()> done;
        std::function<std::string()> origin;
        bool starting = false;
        bool endedWhileStarting = false;
    };

    // One effect after another, without growing the stack when they end at once.
    void advance(const std::shared_ptr<Sequence>& sequence) {
        while (true) {
            if (sequence->next == sequence->effects->size() || isCancelled(sequence->scope)) {
                auto done = std::exchange(sequence->done, nullptr);
                done();
                return;
            }
            const Effect<Action>& current = (*sequence->effects)[sequence->next++];
            sequence->starting = true;
            sequence->endedWhileStarting = false;
            std::weak_ptr<EffectRuntime> weakSelf = this->weak_from_this();
            start(current, sequence->scope, sequence->group,
                  [weakSelf, sequence] {
                      if (sequence->starting) {
                          sequence->endedWhileStarting = true;
                      } else if (auto self = weakSelf.lock()) {
                          self->advance(sequence);
                      }
                  },
                  sequence->origin);
            sequence->starting = false;
            if (!sequence->endedWhileStarting) {
                return;
            }
        }
    }

    void startMerge(const std::vector<Effect<Action>>& effects, const ScopeChain& scope,
                    const std::shared_ptr<EffectToken>& group, std::function<void()> done,
                    const std::function<std::string()>& origin) {
        if (effects.empty()) {
            done();
            return;
        }
        auto remaining = std::make_shared<std::size_t>(effects.size());
        auto shared = std::make_shared<std::function<void()>>(std::move(done));
        for (const auto& effect : effects) {
            start(effect, scope, group,
                  [remaining, shared] {
                      if (--*remaining == 0) {
                          (*shared)();
                      }
                  },
                  origin);
        }
    }

    void startBody(const typename Effect<Action>::Body& body, const ScopeChain& scope, std::function<void()> done,
                   const std::function<std::string()>& origin) {
        auto leaf = std::make_shared<EffectLeaf>();
        leaf->done = std::move(done);
        if (tracksOrigins && origin) {
            leaf->origin = origin();
        }
        registerLeaf(leaf, scope);

        concurrency::Executor* main = &mainExecutor();
        std::weak_ptr<EffectRuntime> weakSelf = this->weak_from_this();
        std::shared_ptr<bool> cancelled = leaf->cancelled;
        Send<Action> send([weakSelf, cancelled, main](Action action) {
            auto deliver = [weakSelf, cancelled](Action&& sent) {
                if (*cancelled) {
                    return;
                }
                if (auto self = weakSelf.lock(); self && !self->isShutDown()) {
                    self->enqueue(std::move(sent), nullptr);
                }
            };
            if (main->isCurrent()) {
                deliver(std::move(action));
            } else {
                main->post([deliver, sent = std::move(action)]() mutable { deliver(std::move(sent)); });
            }
        });
        auto run = [body, send]() { return body(send); };
        leaf->handle = concurrency::spawn(*main, std::move(run));
        std::weak_ptr<EffectLeaf> weakLeaf = leaf;
        leaf->handle.whenDone([weakSelf, weakLeaf, main] {
            main->post([weakSelf, weakLeaf] {
                auto self = weakSelf.lock();
                auto leaf = weakLeaf.lock();
                if (!self || !leaf) {
                    return;
                }
                if (!*leaf->cancelled) {
                    try {
                        leaf->handle.get();
                    } catch (const concurrency::CancellationError&) {
                    } catch (...) {
                        concurrency::reportThrown("Effect.run");
                    }
                }
                self->finishLeaf(leaf);
            });
        });
    }
};

} // namespace voxlet::app::detail
