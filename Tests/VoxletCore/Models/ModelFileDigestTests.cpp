/*
 * Checks the MD5 digests of model files and the threads that compute them. Results are compared
 * with known values or with test::md5sum, for files that are empty, short or several chunks long.
 * The threading tests record the scheduling policy seen at three points: while reading, while
 * hashing, and when a waiting coroutine is resumed. NotingExecutor serves the last of these by
 * hosting the coroutine and noting who posts to it.
 */
#include "VoxletCore/Models/ModelFileDigest.hpp"

#include "ModelHost.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp"

#include <gtest/gtest.h>

#include "Concurrency/Executor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Support/Polling.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace voxlet {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(ModelFileDigestTests, KnownDigestsInLowerCaseHexadecimal) {
    const auto folder = test::freshFolder();
    writeFile(folder / "empty", "");
    writeFile(folder / "abc", "abc");
    // An empty file has a digest of its own; a missing result is kept for files that cannot be
    // read.
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder / "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ModelFileDigestTests, FilesSpanningSeveralChunksMatchMd5sum) {
    const auto folder = test::freshFolder();
    // One size ends exactly on a chunk boundary, the other leaves a last chunk of only 7 bytes.
    for (std::size_t size : {ModelFileDigest::chunkSize, ModelFileDigest::chunkSize * 3 + 7}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // Scatters the index bits so that the contents vary along the file instead of
            // repeating one byte.
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        const auto path = folder / ("file" + std::to_string(size));
        writeFile(path, bytes);
        EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(path), test::md5sum(path)) << size;
    }
}

// Every thread is the runtime's: the read-ahead runs on the digest readers'
// I/O pool (whose workers carry its name), never on a thread of its own,
// and like the hashing under the batch policy.
TEST(ModelFileDigestTests, TheFileIsReadOnTheDigestReadersUnderTheBatchPolicy) {
    const auto path = test::freshFolder() / "model.bin";
    writeFile(path, std::string(ModelFileDigest::chunkSize * 5 + 11, 'm'));
    test::FakeFileManager files;
    std::mutex mutex;
    std::set<std::string> readers;
    std::set<int> policies;
    files.onRead = [&] {
        // Linux thread names hold at most 15 characters plus the terminator, and the expected name
        // fills all 15.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // The hook runs on the reading thread, and more than one may call it, so the sets are
        // guarded.
        std::lock_guard lock(mutex);
        readers.insert(name);
        policies.insert(::sched_getscheduler(0));
    };
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(path, files), test::md5sum(path));
    EXPECT_EQ(readers, std::set<std::string>{"com.voxlet.dgst"});
    EXPECT_EQ(policies, std::set<int>{SCHED_BATCH});
}

// An executor on a thread of its own that notes the scheduling policy of
// every thread that posts to it.
class NotingExecutor final : public concurrency::Executor {
public:
    NotingExecutor() : thread_([this] { run(); }) {}
    ~NotingExecutor() override {
        {
            // Setting the flag under the lock keeps the worker from missing it between testing its
            // condition and going to sleep. Jobs already queued still run, since run() returns
            // only once the queue is empty.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void post(concurrency::Job job) override {
        std::lock_guard lock(mutex_);
        // Policy 0 asks about the calling thread, so this notes the poster and not the worker that
        // will run the job.
        posters_.push_back(::sched_getscheduler(0));
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }
    std::vector<int> posters() {
        std::lock_guard lock(mutex_);
        return posters_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            concurrency::Job job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs, and is then destroyed through the move into done, with the lock
            // released. Either step may post to this executor again, which would deadlock on a
            // held mutex.
            lock.unlock();
            runJob(job);
            { concurrency::Job done = std::move(job); }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<concurrency::Job> jobs_;
    std::vector<int> posters_;
    bool stopping_ = false;
    // Declared last so that the mutex, queue and flag exist before the thread starts using them.
    std::thread thread_;
};

// The hashing runs under the batch policy, and the task that waits for a
// digest is woken from a thread at the usual priority: a wake-up posted from
// a digest thread could start a worker of a growing pool that would run
// under the batch policy for good.
TEST(ModelFileDigestTests, DigestsRunAsBatchWorkAndWakeTheirWaiterFromAThreadAtTheUsualPriority) {
    const int usual = ::sched_getscheduler(0);
    // If the test itself ran under the batch policy, the comparisons below could not tell the two
    // kinds of thread apart.
    ASSERT_NE(usual, SCHED_BATCH);
    std::promise<int> hashing;
    ModelFileDigest::executor().post([&] { hashing.set_value(::sched_getscheduler(0)); });
    EXPECT_EQ(hashing.get_future().get(), SCHED_BATCH);

    const auto path = test::freshFolder() / "model.bin";
    writeFile(path, std::string(ModelFileDigest::chunkSize * 2 + 3, 'w'));
    std::promise<std::optional<std::string>> digest;
    {
        NotingExecutor waiter;
        auto wait = [&]() -> concurrency::Task<void> { digest.set_value(co_await ModelFileDigest::calculateMD5(path)); };
        auto handle = concurrency::spawn(waiter, wait);
        EXPECT_EQ(digest.get_future().get(), test::md5sum(path));
        // The digest is delivered from inside the coroutine, before it has finished, so the test
        // also waits for the task to end before the executor goes away.
        ASSERT_TRUE(test::pollUntil(std::chrono::seconds(10), [&] { return handle.isDone(); }));
        const std::vector<int> posters = waiter.posters();
        // spawn posts the first job and the finished digest posts the resumption; with fewer than
        // two entries the wake-up would not have been observed.
        ASSERT_GE(posters.size(), 2U) << "the start and the wake-up";
        for (const int policy : posters) EXPECT_EQ(policy, usual);
    }
}

TEST(ModelFileDigestTests, UnreadableFilesHaveNoDigest) {
    const auto folder = test::freshFolder();
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder / "missing"), std::nullopt);
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder), std::nullopt) << "a folder cannot be read";
    // Root can read a file whatever its permission bits say, so this case would fail there.
    if (::geteuid() != 0) {
        writeFile(folder / "locked", "x");
        ::chmod((folder / "locked").c_str(), 0);
        EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder / "locked"), std::nullopt);
    }
}

} // namespace
} // namespace voxlet
