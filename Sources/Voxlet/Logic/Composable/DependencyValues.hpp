#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Composable/detail/TypeKey.hpp"

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace voxlet::app {

// Which value of each key a container hands out.
enum class DependencyContext { live, test, preview };

namespace detail {

template <class K>
concept HasValueType = requires { typename K::Value; };
template <class K>
struct KeyValue {
    using type = K;
};
template <HasValueType K>
struct KeyValue<K> {
    using type = typename K::Value;
};

} // namespace detail

// What a key type K resolves to: K::Value when it names one, else K itself
// (a client struct is its own key).
template <class K>
using DependencyValue = typename detail::KeyValue<K>::type;

// The values of a key, each optional in K:
//   static Value liveValue();      else the unset client, else testValue(), else Value{}
//   static Value testValue();      else the client's test value, else the live value
//   static Value previewValue();   else the live value
// A client (a struct with `operations()`, ClientOperations.hpp) has its unset
// and test values made from its list. A client whose live value needs the
// object graph (`live(service)`) has no liveValue(): the composition root
// sets it, and until then the unset client answers (reporting each call)
// rather than an empty std::function.
template <class K>
struct DependencyKeyTraits {
    using Value = DependencyValue<K>;

    static Value liveValue() {
        if constexpr (requires { K::liveValue(); }) {
            return K::liveValue();
        } else if constexpr (detail::HasOperations<K>) {
            return unimplementedValue<K>();
        } else if constexpr (requires { K::testValue(); }) {
            return K::testValue();
        } else {
            return Value{};
        }
    }
    static Value testValue() {
        if constexpr (requires { K::testValue(); }) {
            return K::testValue();
        } else if constexpr (detail::HasOperations<K>) {
            return app::testValue<K>();
        } else {
            return liveValue();
        }
    }
    static Value previewValue() {
        if constexpr (requires { K::previewValue(); }) {
            return K::previewValue();
        } else {
            return liveValue();
        }
    }
    static Value value(DependencyContext context) {
        switch (context) {
        case DependencyContext::test: return testValue();
        case DependencyContext::preview: return previewValue();
        case DependencyContext::live: break;
        }
        return liveValue();
    }
};

// A container of keyed clients. Copies are independent (a store takes a copy
// of the process-wide values when it is made, a test its own). A key that was
// never set is resolved on first use from its key's value for the context and
// kept. Safe to read from any thread.
class DependencyValues {
public:
    explicit DependencyValues(DependencyContext context = DependencyContext::live) : context_(context) {}
    DependencyValues(const DependencyValues& other);
    DependencyValues& operator=(const DependencyValues& other);

    DependencyContext context() const noexcept { return context_; }

    template <class K>
    DependencyValue<K> get() const {
        checkOperations<K>();
        const detail::TypeKey key = detail::typeKey<K>();
        {
            std::lock_guard lock(mutex_);
            if (auto found = values_.find(key); found != values_.end()) {
                return std::any_cast<const DependencyValue<K>&>(found->second);
            }
        }
        // Made outside the lock: a key's value may resolve other keys.
        std::any made(DependencyKeyTraits<K>::value(context_));
        std::lock_guard lock(mutex_);
        auto found = values_.emplace(key, std::move(made)).first;
        return std::any_cast<const DependencyValue<K>&>(found->second);
    }

    template <class K>
    void set(DependencyValue<K> value) {
        checkOperations<K>();
        std::lock_guard lock(mutex_);
        values_.insert_or_assign(detail::typeKey<K>(), std::any(std::move(value)));
    }

    // The values reducers see: those of the store that is reducing on this
    // thread, else the process-wide ones.
    static const DependencyValues& current();

    // The process-wide values (live context). The composition root binds the
    // live clients here once, before the first store is made.
    static DependencyValues& processDefaults();

    // Makes `values` current on this thread for the scope's lifetime.
    class Scope {
    public:
        explicit Scope(const DependencyValues& values);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const DependencyValues* previous_;
    };

private:
    // Every client that is set or resolved has its list checked, used or not.
    template <class K>
    static constexpr void checkOperations() {
        if constexpr (detail::HasOperations<K>) {
            static_assert(detail::operationsCoverMembers<K>(),
                          "the client's operations() and its members disagree: list every member once");
        }
    }

    DependencyContext context_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<detail::TypeKey, std::any> values_;
};

// Resolves K from the current values: `auto clock = dependency<ContinuousClockKey>();`
// Effects run after the reducer returns, so a reducer resolves what its
// effect needs and captures it.
template <class K>
DependencyValue<K> dependency() {
    return DependencyValues::current().get<K>();
}

// Changes the process-wide values in place (the composition root's step).
void prepareDependencies(const std::function<void(DependencyValues&)>& configure);

} // namespace voxlet::app
