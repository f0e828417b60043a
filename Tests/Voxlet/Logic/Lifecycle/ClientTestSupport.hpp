#pragma once

#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {

// A logger that keeps its lines as "LEVEL message".
struct RecordedLog {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

    VLogClient client() const;
    bool contains(const std::string& line) const;
    std::size_t count(const std::string& prefix) const;
};

// Runs `task` on the manual main actor to its end and answers its result.
template <class T>
T run(concurrency::ManualExecutor& main, concurrency::Task<T> task) {
    auto handle = concurrency::spawn(concurrency::MainActor::executor(), [&task]() { return std::move(task); });
    main.runUntil([&] { return handle.isDone(); });
    return handle.get();
}

// One operation of an unset client: the report it must make, and a call
// that checks the fallback it answers.
struct UnsetOperation {
    std::string message;
    std::function<void()> call;
};

// Calls each operation in turn; each must report its own message, once.
void expectEachReportsItself(voxlet::testing::FaultRecorder& faults, const std::vector<UnsetOperation>& operations);

} // namespace voxlet::app::test
