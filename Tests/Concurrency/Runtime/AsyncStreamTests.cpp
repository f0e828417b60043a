#include "FaultLog.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace voxlet::concurrency;
using namespace std::chrono_literals;

namespace {

Task<std::vector<int>> collect(AsyncStream<int>& stream) {
    std::vector<int> values;
    while (auto value = co_await stream.next()) {
        values.push_back(*value);
    }
    co_return values;
}

std::string describe(StreamTermination reason) {
    return reason == StreamTermination::finished ? "finished" : "cancelled";
}

} // namespace

TEST(AsyncStream, DeliversBufferedValuesInOrderThenTheEndAfterFinish) {
    ManualExecutor main;
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    std::vector<std::string> terminations;
    continuation.onTermination([&](StreamTermination reason) { terminations.push_back(describe(reason)); });
    EXPECT_TRUE(continuation.yield(1));
    EXPECT_TRUE(continuation.yield(2));
    continuation.finish();
    EXPECT_EQ(terminations, (std::vector<std::string>{"finished"})) << "runs at finish, not when drained";
    EXPECT_FALSE(continuation.yield(3)) << "a finished stream takes no more values";

    auto handle = spawn(main, collect(stream));
    main.runUntilIdle();
    EXPECT_EQ(handle.get(), (std::vector<int>{1, 2}));
    EXPECT_EQ(terminations.size(), 1u);
}

TEST(AsyncStream, AWaitingConsumerWakesOnItsOwnExecutorForAValueFromAnotherThread) {
    ManualExecutor main;
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    std::vector<Executor*> resumedOn;
    auto consumer = spawn(main, [&, &stream = stream]() -> Task<int> {
        int sum = 0;
        while (auto value = co_await stream.next()) {
            resumedOn.push_back(Executor::current());
            sum += *value;
        }
        co_return sum;
    });
    main.runUntilIdle();
    std::thread producer([continuation = continuation] {
        for (int i = 1; i <= 100; ++i) {
            continuation.yield(i);
        }
        continuation.finish();
    });
    ASSERT_TRUE(main.runUntil([&] { return consumer.isDone(); }));
    producer.join();
    EXPECT_EQ(consumer.get(), 5050);
    EXPECT_EQ(resumedOn, std::vector<Executor*>(100, &main));
}

TEST(AsyncStream, CancellingAWaitingConsumerEndsItAtOnceAndTerminatesTheStream) {
    ManualExecutor main;
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    std::vector<std::string> trail;
    continuation.onTermination([&](StreamTermination reason) { trail.push_back(describe(reason)); });
    auto consumer = spawn(main, [&, &stream = stream]() -> Task<void> {
        auto value = co_await stream.next();
        trail.push_back(value ? "value" : "end");
    });
    main.runUntilIdle();
    consumer.cancel();
    EXPECT_EQ(trail, (std::vector<std::string>{"cancelled"})) << "onTermination runs before the consumer resumes";
    main.runUntilIdle();
    EXPECT_EQ(trail, (std::vector<std::string>{"cancelled", "end"}));
    EXPECT_FALSE(continuation.yield(1));
    continuation.finish();
    EXPECT_EQ(trail.size(), 2u) << "onTermination ran once";
}

// Every way a stream can end runs onTermination exactly once, with the
// reason of the first end.
TEST(AsyncStream, OnTerminationRunsExactlyOnceWhicheverWayTheStreamEnds) {
    using Stream = AsyncStream<int>;
    struct Case {
        std::string name;
        std::function<void(std::optional<Stream>&, std::optional<Stream::Continuation>&)> end;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"finish twice",
         [](auto&, auto& c) {
             c->finish();
             c->finish();
         },
         "finished"},
        {"finish then drop the stream",
         [](auto& s, auto& c) {
             c->finish();
             s.reset();
         },
         "finished"},
        {"drop the stream then finish",
         [](auto& s, auto& c) {
             s.reset();
             c->finish();
         },
         "cancelled"},
        {"drop the last continuation", [](auto&, auto& c) { c.reset(); }, "finished"},
    };
    for (const auto& test : cases) {
        auto made = Stream::makeStream();
        std::optional<Stream> stream(std::move(made.first));
        std::optional<Stream::Continuation> continuation(std::move(made.second));
        std::vector<std::string> reasons;
        continuation->onTermination([&](StreamTermination reason) { reasons.push_back(describe(reason)); });
        test.end(stream, continuation);
        stream.reset();
        continuation.reset();
        EXPECT_EQ(reasons, (std::vector<std::string>{test.expected})) << test.name;
    }
}

TEST(AsyncStream, AConsumerWhoseProducersAllWentAwaySeesTheEnd) {
    ManualExecutor main;
    std::optional<AsyncStream<int>::Continuation> kept;
    AsyncStream<int> stream([&](AsyncStream<int>::Continuation continuation) { kept = continuation; });
    auto consumer = spawn(main, collect(stream));
    main.runUntilIdle();
    kept->yield(7);
    kept.reset();
    main.runUntilIdle();
    ASSERT_TRUE(consumer.isDone());
    EXPECT_EQ(consumer.get(), (std::vector<int>{7}));
}

TEST(AsyncStream, OnTerminationSetAfterTheEndRunsAtOnce) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    continuation.finish();
    std::vector<std::string> reasons;
    continuation.onTermination([&](StreamTermination reason) { reasons.push_back(describe(reason)); });
    EXPECT_EQ(reasons, (std::vector<std::string>{"finished"}));
}

TEST(AsyncStream, TwoConsumersAtOnceIsReportedAndTheSecondGetsTheEnd) {
    FaultLog faults;
    ManualExecutor main;
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    auto first = spawn(main, collect(stream));
    auto second = spawn(main, collect(stream));
    main.runUntilIdle();
    ASSERT_TRUE(second.isDone());
    EXPECT_TRUE(second.get().empty());
    ASSERT_EQ(faults.messages().size(), 1u);
    EXPECT_NE(faults.messages()[0].find("two consumers"), std::string::npos);
    continuation.yield(5);
    continuation.finish();
    main.runUntilIdle();
    EXPECT_EQ(first.get(), (std::vector<int>{5}));
}
