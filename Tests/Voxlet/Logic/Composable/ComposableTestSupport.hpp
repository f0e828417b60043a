#pragma once

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TestClock.hpp"
#include "Support/FaultRecorder.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {

// A fresh manual main actor and test clock per test; every fault the runtime
// reports (a TestStore failure among them) fails the test unless the test
// takes it with takeFaults().
class ComposableTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& fault : faults_.take()) {
            ADD_FAILURE() << "unexpected fault: " << fault;
        }
    }

    std::vector<std::string> takeFaults() {
        main_->runUntilIdle();
        return faults_.take();
    }

    // The store's clock dependency is this test's clock.
    auto withTestClock() {
        return [clock = clock_](DependencyValues& values) { values.set<ContinuousClockKey>(clock); };
    }

    std::shared_ptr<concurrency::ManualExecutor> main_ = concurrency::MainActor::installManual();
    std::shared_ptr<concurrency::TestClock> clock_ = std::make_shared<concurrency::TestClock>();
    voxlet::testing::FaultRecorder faults_;
};

} // namespace voxlet::app::test
