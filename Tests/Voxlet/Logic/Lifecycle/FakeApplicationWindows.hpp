#pragma once

#include "Voxlet/Logic/Lifecycle/ApplicationWindowsProviding.hpp"

#include <functional>
#include <vector>

namespace voxlet::app::test {

// The application object as a list the test sets, with its calls counted and
// the observer it was given kept for the test to fire.
class FakeApplicationWindows final : public ApplicationWindowsProviding {
public:
    std::vector<ActivationPolicyWindowSnapshot> windows;
    int policy = 1;
    int policyWrites = 0;
    int activations = 0;
    int terminations = 0;
    std::vector<std::function<void()>> observers;

    std::vector<ActivationPolicyWindowSnapshot> windowSnapshots() const override { return windows; }
    int activationPolicy() const override { return policy; }
    void setActivationPolicy(int value) override {
        policy = value;
        ++policyWrites;
    }
    void activate() override { ++activations; }
    void observeWindowChanges(std::function<void()> changed) override { observers.push_back(std::move(changed)); }
    void requestTermination() override { ++terminations; }

    void fire() const {
        for (const auto& observer : observers) observer();
    }
};

} // namespace voxlet::app::test
