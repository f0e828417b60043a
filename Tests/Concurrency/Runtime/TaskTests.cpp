/*
 * Checks the life of a Task: it starts only once awaited or spawned, passes values and exceptions
 * through nested awaits, and releases its frame even if it never ran. Small coroutines feed one
 * another, and runToEnd() spawns the outermost on a ManualExecutor and drains it, so the tests run
 * on one thread. Counted tells through its live count whether an unstarted frame was destroyed.
 */
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace voxlet::concurrency;

namespace {

// Counts live instances, so a test can tell that a coroutine frame released
// what it held.
struct Counted {
    static inline int live = 0;
    Counted() { ++live; }
    Counted(const Counted&) { ++live; }
    // A moved-from object still runs its destructor, so a move has to count as a new instance too.
    Counted(Counted&&) noexcept { ++live; }
    ~Counted() { --live; }
};

Task<int> immediate(int value) {
    co_return value;
}

Task<void> nothing() {
    co_return;
}

// name is taken by value because the body starts after the call returns, when a caller's temporary
// may be gone.
Task<std::string> greeting(std::string name) {
    std::string prefix = co_await immediate(1) == 1 ? "Hello, " : "?";
    co_return prefix + name;
}

Task<std::unique_ptr<int>> boxed(int value) {
    co_return std::make_unique<int>(value);
}

class DomainError : public std::runtime_error {
public:
    explicit DomainError(int code) : std::runtime_error("domain"), code(code) {}
    int code;
};

Task<int> failing(int code) {
    // The co_await makes this a coroutine, so the throw is held by the task and surfaces where the
    // task is awaited.
    co_await nothing();
    throw DomainError(code);
}

Task<int> middle(int code) {
    int value = co_await failing(code);
    co_return value + 1;
}

template <class T>
T runToEnd(ManualExecutor& executor, Task<T> task) {
    auto handle = spawn(executor, std::move(task));
    executor.runUntilIdle();
    // Checked before get(), which would wait for a task that nobody drains any more.
    EXPECT_TRUE(handle.isDone());
    return handle.get();
}

} // namespace

TEST(Task, ValuesTravelThroughNestedAwaits) {
    ManualExecutor executor;
    EXPECT_EQ(runToEnd(executor, greeting("Ada")), "Hello, Ada");
    EXPECT_EQ(*runToEnd(executor, boxed(7)), 7);
}

TEST(Task, DoesNotRunUntilAwaitedOrSpawned) {
    ManualExecutor executor;
    bool ran = false;
    // The captures live in the closure, not in the coroutine frame, so body has to outlive the
    // task.
    auto body = [&]() -> Task<void> {
        ran = true;
        co_return;
    };
    Task<void> task = body();
    EXPECT_FALSE(ran);
    auto handle = spawn(executor, std::move(task));
    EXPECT_FALSE(ran) << "spawn posts the start, it does not run inline";
    executor.runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(Task, ExceptionsPropagateThroughAwaitsWithTheirType) {
    ManualExecutor executor;
    auto catcher = []() -> Task<int> {
        try {
            co_await middle(42);
        } catch (const DomainError& error) {
            co_return error.code;
        }
        co_return -1;
    };
    EXPECT_EQ(runToEnd(executor, catcher()), 42);

    auto handle = spawn(executor, middle(7));
    executor.runUntilIdle();
    try {
        handle.get();
        FAIL() << "the error must reach the handle";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.code, 7);
    }
}

// g++ 12 does not turn symmetric transfer into a tail call in every build, so
// a loop of awaits of tasks that finish at once must not nest stack frames.
TEST(Task, AMillionAwaitsOfFinishedTasksDoNotGrowTheStack) {
    ManualExecutor executor;
    auto loop = []() -> Task<long> {
        long sum = 0;
        // Two awaits a round make the million, and 500,000 rounds of 2 sum to 1,000,000.
        for (int i = 0; i < 500'000; ++i) {
            sum += co_await immediate(2);
            co_await nothing();
        }
        co_return sum;
    };
    EXPECT_EQ(runToEnd(executor, loop()), 1'000'000);
}

TEST(Task, ATaskDestroyedBeforeRunningReleasesItsFrame) {
    bool ran = false;
    // held is a by-value parameter, so it goes into the frame at the call, even if the body never
    // starts.
    auto body = [&ran](Counted held) -> Task<int> {
        ran = true;
        co_return held.live;
    };
    {
        Task<int> task = body(Counted());
        EXPECT_GE(Counted::live, 1);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(Counted::live, 0);
}

TEST(Task, ASpawnedTaskWhoseExecutorGoesAwayUnrunIsReleasedAndReportsCancellation) {
    bool ran = false;
    auto body = [&ran](Counted held) -> Task<int> {
        ran = true;
        co_return held.live;
    };
    TaskHandle<int> handle;
    {
        ManualExecutor executor;
        handle = spawn(executor, body(Counted()));
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(Counted::live, 0);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), CancellationError);
}

TEST(Task, SpawnKeepsACoroutineLambdaAndItsCapturesAlive) {
    ManualExecutor executor;
    auto text = std::make_shared<std::string>("kept");
    auto handle = spawn(executor, [text]() -> Task<std::string> {
        co_await nothing();
        co_return *text + "!";
    });
    // From here the string lives only through the lambda's capture, and the lambda itself was a
    // temporary of the spawn call.
    text.reset();
    executor.runUntilIdle();
    EXPECT_EQ(handle.get(), "kept!");
}
