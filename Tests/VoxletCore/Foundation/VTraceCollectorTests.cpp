/*
 * Checks how a trace collector stores spans, decides that a trace is complete, wakes waiting tasks
 * and evicts old entries. The fixture starts or runs collector tasks on a manually driven main
 * actor, so a test can look at a waiter between two steps. Spans go in through begin and end;
 * results come back through queries, awaited tasks, a callback and the trace log. The log
 * directory and the debug setting are shared by the process, so the fixture sets both before each
 * of its tests. One last test leaves the fixture and works the shared collector from a background
 * executor.
 */
#include "VoxletCore/Foundation/VTraceCollector.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "LogFiles.hpp"
#include "ManualMainActor.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using concurrency::MainActor;
using concurrency::ManualExecutor;
using concurrency::Task;
using concurrency::TaskHandle;
using Status = VTraceSpan::SpanStatus;
using ::testing::ElementsAre;

// Keeps the order of the spans, so a comparison with ElementsAre checks the listing order as well
// as the content.
std::vector<std::string> namesOf(const std::vector<VTraceSpan>& spans) {
    std::vector<std::string> names;
    for (const auto& span : spans) names.push_back(span.name);
    return names;
}

class VTraceCollectorTest : public ::testing::Test {
protected:
    // Points the shared log at this test's own folder, which lets tracesWritten count from zero,
    // and turns on the setting without which completed traces are not written.
    void SetUp() override {
        VLog::updateDirectory(logs);
        SettingsStore::standard().set("enableDebugLogging", true);
    }
    // The settings store outlives the test, so the key is taken out again and later tests do not
    // inherit it.
    void TearDown() override { SettingsStore::standard().remove("enableDebugLogging"); }

    // Returns the handle even when the task is still waiting, so a test can check isDone, cancel
    // it, or make the event happen that it waits for.
    template <class T>
    TaskHandle<T> start(Task<T> task) {
        return mainActor.start(std::move(task));
    }
    // Hands back the task's result directly, for calls that need no further step from the test. A
    // wait that depends on a later begin, end or cancel goes through start instead.
    template <class T>
    T run(Task<T> task) {
        return mainActor.run(std::move(task));
    }
    // Leaving out the parent makes a root span, and the end of a root is what completes a trace.
    VTraceSpan begin(const std::string& name, const std::string& traceID,
                     std::optional<std::string> parent = std::nullopt) {
        return run(collector.startSpan(name, VTraceContext{traceID}, std::move(parent)));
    }
    // The span passed here is the one recorded, so metadata set on the caller's copy after begin
    // reaches the trace through this call.
    void end(const VTraceSpan& span, Status status = Status::success) { run(collector.endSpan(span, status)); }
    // The order matters: pending work on the main executor runs first, then the log is flushed,
    // then the file is read. The count covers the whole test so far and not just the time since
    // the last call.
    std::size_t tracesWritten() {
        main->runUntilIdle();
        VLog::shared()->flush();
        std::size_t count = 0;
        for (const auto& line : test::readLines(logs / "traces.log")) count += line.find("[TRACE] Trace ") != std::string::npos;
        return count;
    }

    // Declaration order is construction order: main points into mainActor, and collector takes
    // main. Destruction runs backwards, so the collector goes before the executor it uses.
    test::ManualMainActor mainActor;
    ManualExecutor* main = &mainActor.executor();
    fs::path logs = test::freshFolder() / "logs";
    VTraceCollector collector{main};
};

TEST_F(VTraceCollectorTest, TheRootsEndCompletesTheTraceOnce) {
    std::vector<VTrace> observed;
    run(collector.registerTraceCallback([&](const VTrace& trace) { observed.push_back(trace); }));
    const VTraceSpan root = begin("process.transcription", "T1");
    VTraceSpan child = begin("transcribe", "T1", root.spanID);
    child.setMetadata("engine", "parakeet");
    end(child);

    // The child's end made the trace entry, but the trace is not complete.
    EXPECT_THAT(namesOf(run(collector.getSpans("T1"))), ElementsAre("transcribe", "process.transcription"));
    EXPECT_TRUE(observed.empty());
    auto waiter = start(collector.awaitTrace("T1"));
    EXPECT_FALSE(waiter.isDone());

    // Completion is finished by the time this returns: the callback has run and the waiter holds
    // its result, with no extra draining of the executor.
    end(root, Status::error);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_THAT(namesOf(observed[0].spans), ElementsAre("transcribe", "process.transcription"));
    EXPECT_EQ(observed[0].spans[0].metadata.at("engine"), "parakeet");
    EXPECT_EQ(observed[0].spans[1].status, Status::error);
    EXPECT_TRUE(observed[0].spans[1].endTime.has_value());
    ASSERT_TRUE(waiter.isDone());
    EXPECT_EQ(waiter.get().spans.size(), 2u);
    EXPECT_EQ(tracesWritten(), 1u);
    // Spans are stored in the order they ended, child first, but the text starts at the root and
    // indents the child by two spaces and the child's metadata by four.
    EXPECT_THAT(test::readText(logs / "traces.log"),
                ::testing::HasSubstr("\u2718 process.transcription (" + root.spanID + ")\n  \u2714 transcribe (" +
                                     child.spanID + ")\n    - engine: parakeet\n"));

    // A span ending after its root is stored but not written again.
    end(begin("late", "T1", root.spanID));
    EXPECT_EQ(run(collector.getSpans("T1")).size(), 3u);
    EXPECT_EQ(tracesWritten(), 1u);
    EXPECT_EQ(observed.size(), 1u);
}

TEST_F(VTraceCollectorTest, ASecondRootRepeatsTheCompletionWithTheLongerList) {
    std::vector<std::size_t> sizes;
    run(collector.registerTraceCallback([&](const VTrace& trace) { sizes.push_back(trace.spans.size()); }));
    end(begin("first", "T1"));
    end(begin("child", "T1", "someone"));
    end(begin("second", "T1"));
    // The first root completes a list of one. The child has a parent id, so its end completes
    // nothing, although no span has that id. The second root then reports all three spans, and the
    // trace is written a second time.
    EXPECT_THAT(sizes, ElementsAre(1u, 3u));
    EXPECT_EQ(tracesWritten(), 2u);
}

TEST_F(VTraceCollectorTest, TheHundredAndFirstTraceEvictsTheOldestCreated) {
    // Fills the store to its limit with T0 to T99. T100 then pushes out T0 although T0 was read
    // just before, so age counts from creation and not from the last use.
    for (int i = 0; i < 100; ++i) end(begin("s", "T" + std::to_string(i)));
    // Reading the first trace does not make it younger.
    EXPECT_EQ(run(collector.getSpans("T0")).size(), 1u);
    end(begin("s", "T100"));
    EXPECT_TRUE(run(collector.getSpans("T0")).empty());
    EXPECT_EQ(run(collector.getSpans("T1")).size(), 1u);
    EXPECT_EQ(run(collector.getTraces()).size(), 100u);
}

TEST_F(VTraceCollectorTest, TheFiveHundredAndFirstActiveSpanEvictsTheOldest) {
    const VTraceSpan oldest = begin("oldest", "A");
    // With the span above this makes 1 + 499 = 500 active spans, which still fit. The next begin
    // is the 501st and evicts the one in trace A, leaving 499 + 1 = 500 in trace B.
    for (int i = 1; i < 500; ++i) begin("s", "B");
    EXPECT_THAT(namesOf(run(collector.getSpans("A"))), ElementsAre("oldest"));
    begin("newest", "B");
    EXPECT_TRUE(run(collector.getSpans("A")).empty());
    EXPECT_EQ(run(collector.getSpans("B")).size(), 500u);
    // Ending the evicted span still records it.
    end(oldest);
    EXPECT_THAT(namesOf(run(collector.getSpans("A"))), ElementsAre("oldest"));
}

TEST_F(VTraceCollectorTest, AwaitTraceReturnsAtOnceOnlyWhenARootHasEnded) {
    end(begin("root", "done"));
    auto ready = start(collector.awaitTrace("done"));
    ASSERT_TRUE(ready.isDone());
    EXPECT_EQ(ready.get().traceID, "done");

    // A stored trace entry is not enough for awaitTrace: this one holds an ended child but no
    // ended root, so the wait stays open.
    end(begin("child", "partial", "parent"));
    auto waiting = start(collector.awaitTrace("partial"));
    EXPECT_FALSE(waiting.isDone());
    // Ends the open wait and lets the task run out before the fixture is destroyed.
    waiting.cancel();
    main->runUntilIdle();
}

TEST_F(VTraceCollectorTest, AwaitSpanWakesWhenTheSpanStarts) {
    const VTraceSpan started = begin("capture", "T1");
    auto present = start(collector.awaitSpan("capture", "T1"));
    ASSERT_TRUE(present.isDone());
    EXPECT_EQ(present.get().spanID, started.spanID);

    auto later = start(collector.awaitSpan("decode", "T1"));
    auto other = start(collector.awaitSpan("decode", "T1"));
    EXPECT_FALSE(later.isDone());
    // The same name in another trace must not wake the waiters; name and trace id both have to
    // match.
    begin("decode", "T2");
    EXPECT_FALSE(later.isDone());
    const VTraceSpan decode = begin("decode", "T1");
    // One start releases both tasks that wait for the same span, and they receive it while it is
    // still active.
    ASSERT_TRUE(later.isDone() && other.isDone());
    EXPECT_EQ(later.get().spanID, decode.spanID);
    EXPECT_EQ(later.get().status, Status::active);
    EXPECT_EQ(other.get().spanID, decode.spanID);
}

TEST_F(VTraceCollectorTest, CancelledWaitsReturnEmptyResults) {
    auto trace = start(collector.awaitTrace("T1"));
    auto span = start(collector.awaitSpan("decode", "T1"));
    ASSERT_FALSE(trace.isDone() || span.isDone());
    trace.cancel();
    span.cancel();
    main->runUntilIdle();
    ASSERT_TRUE(trace.isDone() && span.isDone());
    EXPECT_EQ(trace.get().traceID, "T1");
    EXPECT_TRUE(trace.get().spans.empty());
    // A cancelled span wait still has to return a span, so it gets a made-up one with the
    // requested name and trace, no parent and a fresh, well-formed id.
    const VTraceSpan placeholder = span.get();
    EXPECT_EQ(placeholder.name, "decode");
    EXPECT_EQ(placeholder.traceID, "T1");
    EXPECT_EQ(placeholder.status, Status::active);
    EXPECT_FALSE(placeholder.parentID.has_value());
    EXPECT_TRUE(UUID::parse(placeholder.spanID).has_value());

    // Cancelled before they ever wait: the same results, at once.
    auto early = spawn(MainActor::executor(), collector.awaitTrace("T2"));
    early.cancel();
    main->runUntilIdle();
    ASSERT_TRUE(early.isDone());
    EXPECT_EQ(early.get().traceID, "T2");

    // The released waiters are gone: a later root wakes nobody twice.
    end(begin("root", "T1"));
    EXPECT_EQ(run(collector.awaitTrace("T1")).spans.size(), 1u);
}

TEST_F(VTraceCollectorTest, ClearReleasesEveryWaiterAndKeepsTheObserver) {
    int observed = 0;
    run(collector.registerTraceCallback([&](const VTrace&) { ++observed; }));
    // An ended child creates the entry without completing it, so there is stored data to clear and
    // a wait that is still open.
    end(begin("child", "T1", "p"));
    auto trace = start(collector.awaitTrace("T1"));
    // Names and ids with colons come back whole.
    auto span = start(collector.awaitSpan("step:two", "T:2"));
    run(collector.clear());
    main->runUntilIdle();
    ASSERT_TRUE(trace.isDone() && span.isDone());
    EXPECT_EQ(trace.get().traceID, "T1");
    EXPECT_TRUE(trace.get().spans.empty());
    EXPECT_EQ(span.get().traceID, "T:2");
    EXPECT_EQ(span.get().name, "step:two");
    EXPECT_TRUE(run(collector.getSpans("T1")).empty());
    EXPECT_TRUE(run(collector.getTraces()).empty());
    end(begin("root", "T3"));
    // Neither the child's end nor clear called the observer. The one call comes from the root of
    // T3, which shows that the registration outlived clear.
    EXPECT_EQ(observed, 1);
}

TEST_F(VTraceCollectorTest, SpansListTheEndedThenTheActive) {
    EXPECT_TRUE(run(collector.getSpans("never")).empty());
    const VTraceSpan a = begin("a", "T1");
    VTraceSpan b = begin("b", "T1", a.spanID);
    b.setMetadata("k", "v");
    // Setting metadata changes just the local copy; updateSpan is what brings it into the
    // collector's listing.
    run(collector.updateSpan(b));
    end(begin("c", "T1", a.spanID));
    const auto spans = run(collector.getSpans("T1"));
    EXPECT_THAT(namesOf(spans), ElementsAre("c", "a", "b"));
    EXPECT_EQ(spans[2].metadata.at("k"), "v");
}

TEST_F(VTraceCollectorTest, ASpanStoredOnlyThroughUpdateIsListedAmongTheActive) {
    const VTraceSpan started = begin("started", "T1");
    VTraceSpan stored("stored", "T1", started.spanID); // never started on this collector
    run(collector.updateSpan(stored));
    // A span of another trace, stored the same way, which must not turn up in the listing of T1.
    run(collector.updateSpan(VTraceSpan("elsewhere", "T2", std::nullopt)));
    EXPECT_THAT(namesOf(run(collector.getSpans("T1"))), ElementsAre("started", "stored"));
    // And a wait for it finds it at once.
    EXPECT_EQ(run(collector.awaitSpan("stored", "T1")).spanID, stored.spanID);
}

TEST_F(VTraceCollectorTest, TracesAreNotWrittenWhileDebugLoggingIsOff) {
    // Switched off after SetUp turned it on, so the end below has to act on the setting as it is
    // now.
    SettingsStore::standard().set("enableDebugLogging", false);
    end(begin("root", "T1"));
    EXPECT_EQ(tracesWritten(), 0u);
}

// Sixteen tasks write to one collector at the same time. Their trace ids differ, so a count other
// than 2 would mean that spans were lost or mixed between traces.
TEST(VTraceCollectorSharedTest, ManyThreadsTraceAtOnce) {
    VTraceCollector& collector = VTraceCollector::shared();
    std::vector<TaskHandle<VTrace>> runs;
    for (int i = 0; i < 16; ++i) {
        runs.push_back(spawn(concurrency::backgroundExecutor(), [&collector, i]() -> Task<VTrace> {
            // Every task is named before it is awaited (g++ 12).
            const VTraceContext context{"shared-" + std::to_string(i)};
            auto startRoot = collector.startSpan("run", context);
            const VTraceSpan root = co_await startRoot;
            auto startChild = collector.startSpan("stage", context, root.spanID);
            const VTraceSpan child = co_await startChild;
            auto endChild = collector.endSpan(child, VTraceSpan::SpanStatus::success);
            co_await endChild;
            auto endRoot = collector.endSpan(root, VTraceSpan::SpanStatus::success);
            co_await endRoot;
            auto complete = collector.awaitTrace(context.traceID);
            co_return co_await complete;
        }));
    }
    for (auto& run : runs) EXPECT_EQ(run.get().spans.size(), 2u);
}

} // namespace
} // namespace voxlet
