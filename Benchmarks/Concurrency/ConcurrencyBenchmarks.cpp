// Costs of the runtime's basic steps:
//   build/release/bin/ConcurrencyBenchmarks
#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <benchmark/benchmark.h>

using namespace voxlet::concurrency;

namespace {

Task<int> answer() {
    co_return 42;
}

// Spawning a task on an executor, running it and awaiting its value from
// another task.
void SpawnAndAwait(benchmark::State& state) {
    ManualExecutor executor;
    for (auto _ : state) {
        auto child = spawn(executor, answer());
        auto parent = spawn(executor, [&child]() -> Task<int> { co_return co_await child.value(); });
        executor.runUntilIdle();
        benchmark::DoNotOptimize(parent.get());
    }
}
BENCHMARK(SpawnAndAwait);

// The same with the task on the background pool and a blocking wait.
void SpawnOnBackgroundAndWait(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(spawn(backgroundExecutor(), answer()).get());
    }
}
BENCHMARK(SpawnOnBackgroundAndWait)->UseRealTime();

// Awaiting a child task that finishes at once, inside one running task
// (1000 awaits per iteration; items/s is awaits per second).
void AwaitFinishedTask(benchmark::State& state) {
    constexpr int awaits = 1000;
    ManualExecutor executor;
    auto loop = []() -> Task<long> {
        long sum = 0;
        for (int i = 0; i < awaits; ++i) {
            sum += co_await answer();
        }
        co_return sum;
    };
    for (auto _ : state) {
        auto handle = spawn(executor, loop);
        executor.runUntilIdle();
        benchmark::DoNotOptimize(handle.get());
    }
    state.SetItemsProcessed(state.iterations() * awaits);
}
BENCHMARK(AwaitFinishedTask);

// One value through a stream to a consumer that is waiting for it: yield,
// resume the consumer on its executor, and back to waiting.
void StreamYieldNextRoundTrip(benchmark::State& state) {
    ManualExecutor executor;
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    long received = 0;
    auto consumer = spawn(executor, [&stream = stream, &received]() -> Task<void> {
        while (auto value = co_await stream.next()) {
            received += *value;
        }
    });
    executor.runUntilIdle();
    for (auto _ : state) {
        continuation.yield(1);
        executor.runUntilIdle();
    }
    continuation.finish();
    executor.runUntilIdle();
    benchmark::DoNotOptimize(received);
}
BENCHMARK(StreamYieldNextRoundTrip);

} // namespace

BENCHMARK_MAIN();
