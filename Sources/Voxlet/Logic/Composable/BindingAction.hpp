#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace voxlet::app {

// "Set this field of the state to this value": what a control bound to a
// field sends. A feature whose action variant has a BindingAction<State> case
// applies it with bindingReducer(). Two are equal when they set the same
// field to equal values.
template <class State>
class BindingAction {
public:
    template <class V>
    static BindingAction set(std::string name, V State::*member, V value) {
        return BindingAction(std::make_shared<const Model<V>>(std::move(name), member, std::move(value)));
    }

    void apply(State& state) const { impl_->apply(state); }
    const std::string& name() const noexcept { return impl_->name; }

    // Whether this sets `member`.
    template <class V>
    bool sets(V State::*member) const {
        auto model = dynamic_cast<const Model<V>*>(impl_.get());
        return model != nullptr && model->member == member;
    }

    bool operator==(const BindingAction& other) const { return impl_->equals(*other.impl_); }

    friend std::string describeValue(const BindingAction& action) {
        return "BindingAction.set(" + action.impl_->name + ", " + action.impl_->describeValue() + ")";
    }

private:
    struct Concept {
        explicit Concept(std::string n) : name(std::move(n)) {}
        virtual ~Concept() = default;
        virtual void apply(State& state) const = 0;
        virtual bool equals(const Concept& other) const = 0;
        virtual std::string describeValue() const = 0;
        std::string name;
    };
    template <class V>
    struct Model final : Concept {
        Model(std::string n, V State::*m, V v) : Concept(std::move(n)), member(m), value(std::move(v)) {}
        void apply(State& state) const override { state.*member = value; }
        bool equals(const Concept& other) const override {
            auto model = dynamic_cast<const Model*>(&other);
            return model != nullptr && model->member == member && model->value == value;
        }
        std::string describeValue() const override { return describe(value); }
        V State::*member;
        V value;
    };

    explicit BindingAction(std::shared_ptr<const Concept> impl) : impl_(std::move(impl)) {}

    std::shared_ptr<const Concept> impl_;
};

// Applies every BindingAction<State> case of Action to the state; other
// actions pass untouched. Put it before the feature's own reducer, which then
// sees the state already set.
template <class State, class Action>
Reducer<State, Action> bindingReducer() {
    return [](State& state, const Action& action) {
        if (const auto* binding = std::get_if<BindingAction<State>>(&action)) {
            binding->apply(state);
        }
        return Effect<Action>::none();
    };
}

} // namespace voxlet::app
