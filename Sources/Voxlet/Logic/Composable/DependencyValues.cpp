/*
 * Keeps a per-thread pointer to the container that lookups read, with one process-wide container
 * as the fallback when it is null. A Scope saves the old pointer and puts it back. Nested scopes
 * must therefore end in reverse order, on the thread that opened them.
 */
#include "Voxlet/Logic/Composable/DependencyValues.hpp"

namespace voxlet::app {

namespace {

thread_local const DependencyValues* currentValues = nullptr;

} // namespace

DependencyValues::DependencyValues(const DependencyValues& other) : context_(other.context_) {
    std::lock_guard lock(other.mutex_);
    values_ = other.values_;
}

DependencyValues& DependencyValues::operator=(const DependencyValues& other) {
    if (this == &other) {
        return *this;
    }
    // Takes both mutexes together, so that a = b and b = a on two threads cannot deadlock.
    std::scoped_lock lock(mutex_, other.mutex_);
    context_ = other.context_;
    values_ = other.values_;
    return *this;
}

const DependencyValues& DependencyValues::current() {
    return currentValues != nullptr ? *currentValues : processDefaults();
}

DependencyValues& DependencyValues::processDefaults() {
    static DependencyValues values(DependencyContext::live);
    return values;
}

DependencyValues::Scope::Scope(const DependencyValues& values) : previous_(currentValues) {
    // Only the address is kept, so `values` must outlive the scope.
    currentValues = &values;
}

DependencyValues::Scope::~Scope() {
    currentValues = previous_;
}

void prepareDependencies(const std::function<void(DependencyValues&)>& configure) {
    configure(DependencyValues::processDefaults());
}

} // namespace voxlet::app
