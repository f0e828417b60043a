/*
 * Exercises the bridge from callback code to coroutines: a body receives a continuation, and the
 * awaiting task goes on with the value or error passed to it. The tasks run on a ManualExecutor,
 * so nothing moves until the test drains it, and a test that keeps the continuation must drain
 * once before using it. Misuse, such as a second resume or a lost continuation, is observed
 * through FaultLog, while errors meant for the awaiter come out of the await or the handle.
 */
#include "FaultLog.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace voxlet::concurrency;

namespace {

// Stands for a C callback API (libcurl, PulseAudio) that reports on its own thread.
void requestOnForeignThread(std::function<void(int)> done, std::vector<std::thread>& threads) {
    threads.emplace_back([done = std::move(done)] { done(42); });
}

} // namespace

TEST(CheckedContinuation, AResumeFromAForeignThreadHopsBackToTheAwaitersExecutor) {
    ManualExecutor main;
    std::vector<std::thread> threads;
    auto handle = spawn(main, [&]() -> Task<std::pair<int, bool>> {
        auto body = [&threads](CheckedContinuation<int> continuation) {
            requestOnForeignThread([continuation](int value) { continuation.resume(value); }, threads);
        };
        int value = co_await withCheckedContinuation<int>(body);
        // The thread must still be unjoined here, because join() resets its id and the comparison
        // would then hold trivially.
        co_return std::make_pair(value, main.isCurrent() && std::this_thread::get_id() != threads[0].get_id());
    });
    ASSERT_TRUE(main.runUntil([&] { return handle.isDone(); }));
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(handle.get(), std::make_pair(42, true));
}

TEST(CheckedContinuation, AThrowingContinuationMakesTheAwaitThrow) {
    ManualExecutor main;
    auto handle = spawn(main, []() -> Task<std::string> {
        // The resume happens while the body is still running, so the stored error has to surface
        // at the co_await and not inside the body.
        auto body = [](CheckedThrowingContinuation<int> continuation) {
            continuation.resumeThrowing(std::runtime_error("device gone"));
        };
        try {
            co_await withCheckedThrowingContinuation<int>(body);
        } catch (const std::runtime_error& error) {
            co_return error.what();
        }
        co_return "no error";
    });
    main.runUntilIdle();
    EXPECT_EQ(handle.get(), "device gone");
}

TEST(CheckedContinuation, ASecondResumeIsReportedAndDropped) {
    FaultLog faults;
    ManualExecutor main;
    std::optional<CheckedContinuation<std::string>> kept;
    auto handle = spawn(main, [&]() -> Task<std::string> {
        auto body = [&kept](CheckedContinuation<std::string> continuation) { kept = continuation; };
        co_return co_await withCheckedContinuation<std::string>(body);
    });
    // Runs the task up to its suspension, which is when the body fills kept; before this drain the
    // optional is empty and must not be dereferenced.
    main.runUntilIdle();
    kept->resume("first");
    kept->resume("second");
    main.runUntilIdle();
    EXPECT_EQ(handle.get(), "first");
    ASSERT_EQ(faults.messages().size(), 1u);
    EXPECT_NE(faults.messages()[0].find("resumed more than once"), std::string::npos);
}

TEST(CheckedContinuation, ADroppedContinuationIsReportedAndTheAwaiterGetsAnError) {
    FaultLog faults;
    ManualExecutor main;
    std::optional<CheckedContinuation<void>> kept;
    auto handle = spawn(main, [&]() -> Task<void> {
        auto body = [&kept](CheckedContinuation<void> continuation) { kept = continuation; };
        co_await withCheckedContinuation<void>(body);
    });
    main.runUntilIdle();
    EXPECT_FALSE(handle.isDone());
    // Destroys the last copy, as the body's own parameter went when the body returned. That
    // destruction triggers the report, and the next drain delivers the error to the awaiter.
    kept.reset(); // the callback API forgot to call back
    main.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), ContinuationDroppedError);
    ASSERT_EQ(faults.messages().size(), 1u);
    EXPECT_NE(faults.messages()[0].find("dropped without being resumed"), std::string::npos);
}

TEST(CheckedContinuation, ABodyThatThrowsBeforeResumingMakesTheAwaitThrow) {
    FaultLog faults;
    ManualExecutor main;
    auto handle = spawn(main, []() -> Task<int> {
        // The continuation is destroyed unresumed as the exception leaves the body, yet this must
        // not count as a drop: the await already has its outcome.
        auto body = [](CheckedThrowingContinuation<int>) { throw std::invalid_argument("bad request"); };
        co_return co_await withCheckedThrowingContinuation<int>(body);
    });
    main.runUntilIdle();
    EXPECT_THROW(handle.get(), std::invalid_argument);
    EXPECT_TRUE(faults.messages().empty()) << "the error is the outcome, not a fault";
}

TEST(CheckedContinuation, AResumeInsideTheBodyReturnsWithoutWaiting) {
    ManualExecutor main;
    auto handle = spawn(main, []() -> Task<int> {
        auto body = [](CheckedContinuation<int> continuation) { continuation.resume(9); };
        co_return co_await withCheckedContinuation<int>(body);
    });
    // The count is of jobs run. The one job is the start of the task; a suspended await would have
    // needed another job to go on, giving 2.
    EXPECT_EQ(main.runUntilIdle(), 1u) << "no second job was needed to resume";
    EXPECT_EQ(handle.get(), 9);
}
