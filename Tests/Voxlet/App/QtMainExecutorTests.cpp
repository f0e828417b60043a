/*
 * Checks that an executor backed by the Qt event loop can serve as the main actor: work posted to
 * it runs on the GUI thread, in order for each posting thread, and delayed work runs no sooner
 * than asked. The fixture installs a fresh executor around each test, and the test body's thread
 * acts as the GUI thread. Nothing is pumped in the background, so a test first queues its work and
 * then runs the event loop, which the work itself has to quit.
 */
#include "Voxlet/App/QtMainExecutor.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace voxlet::concurrency;
using voxlet::app::QtMainExecutor;
using namespace std::chrono_literals;

namespace {

class QtMainExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        executor = std::make_shared<QtMainExecutor>();
        previous = MainActor::install(executor);
    }
    // The earlier executor goes back in first, so the main actor is not left with this test's
    // executor once the fixture lets go of it.
    void TearDown() override {
        MainActor::install(previous);
        executor.reset();
    }

    // Runs the event loop until something quits it (or a generous limit passes).
    static void runEventLoop() {
        // Without this a lost job would hang the test; after 10 s the loop quits and the caller's
        // assertion reports the failure.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::quit(); });
        failsafe.start(10s);
        QCoreApplication::exec();
    }

    // Runs the event loop until `handle` is done (or the limit passes).
    template <class T>
    void runUntilDone(const TaskHandle<T>& handle) {
        // Passing the application as context makes the quit run on its thread, whichever thread
        // finishes the task.
        handle.whenDone([] { QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }); });
        runEventLoop();
        ASSERT_TRUE(handle.isDone()) << "the event loop stopped before the task ended";
    }

    // QCoreApplication keeps references to argc and argv, so they are declared before it and
    // destroyed after it.
    int argc = 1;
    char name[8] = "voxlet";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    std::shared_ptr<QtMainExecutor> executor;
    std::shared_ptr<Executor> previous;
};

class Recorder {
public:
    // The append happens after the hop, so values_ is touched only on executor_; the returned
    // thread shows where that was.
    Task<QThread*> record(int value) {
        co_await switchTo(executor_);
        values_.push_back(value);
        co_return QThread::currentThread();
    }

private:
    SerialExecutor executor_;
    std::vector<int> values_;
};

} // namespace

TEST_F(QtMainExecutorTest, AHopFromAWorkerThreadRunsOnTheGuiThread) {
    QThread* gui = QThread::currentThread();
    auto handle = spawn(backgroundExecutor(), [gui]() -> Task<std::pair<bool, bool>> {
        // Must be read before the hop, as it proves the task really began elsewhere.
        const bool offMainBefore = !MainActor::isIsolated() && QThread::currentThread() != gui;
        co_await switchTo(MainActor::executor());
        co_return std::make_pair(offMainBefore, MainActor::isIsolated() && QThread::currentThread() == gui);
    });
    runUntilDone(handle);
    EXPECT_EQ(handle.get(), std::make_pair(true, true));
}

TEST_F(QtMainExecutorTest, AfterAwaitingAnActorMethodTheTaskIsBackOnTheGuiThread) {
    QThread* gui = QThread::currentThread();
    Recorder recorder;
    auto handle = spawn(MainActor::executor(), [&recorder, gui]() -> Task<int> {
        int backOnGui = 0;
        for (int i = 0; i < 50; ++i) {
            QThread* actorThread = co_await recorder.record(i);
            EXPECT_NE(actorThread, gui);
            if (QThread::currentThread() == gui && MainActor::isIsolated()) {
                ++backOnGui;
            }
        }
        co_return backOnGui;
    });
    runUntilDone(handle);
    EXPECT_EQ(handle.get(), 50);
}

TEST_F(QtMainExecutorTest, RunsJobsFromEachThreadInPostingOrderAndDelayedJobsLater) {
    constexpr int threads = 3;
    constexpr int perThread = 200;
    // Needs no lock: the jobs are expected to run on one thread, which offGui verifies.
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> offGui{0};
    QThread* gui = QThread::currentThread();
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                executor->post([&, t, i] {
                    if (QThread::currentThread() != gui) {
                        ++offGui;
                    }
                    seen[t].push_back(i);
                });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    bool delayedRan = false;
    // Taken before posting, so the measured time cannot come out shorter than the delay.
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration delayedAfter{};
    executor->postAfter(20ms, [&] {
        delayedRan = true;
        delayedAfter = std::chrono::steady_clock::now() - start;
        QCoreApplication::quit();
    });
    runEventLoop();
    ASSERT_TRUE(delayedRan);
    EXPECT_GE(delayedAfter, 20ms);
    EXPECT_EQ(offGui.load(), 0);
    std::vector<int> expected(perThread);
    for (int i = 0; i < perThread; ++i) {
        expected[i] = i;
    }
    // Comparing with 0 to 199 catches lost, repeated and reordered jobs; order between threads is
    // left open.
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    }
}
