#include "VoxletCore/Models/ModelFileDigest.hpp"

#include "VoxletCore/Models/ContentDigest.hpp"
#include "VoxletCore/Models/IncrementalMD5.hpp"

#include "Base/Error.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace voxlet {

namespace {

// Chunks read ahead of the digest: reading a file (the kernel's copy, or the
// disk) and hashing it take about as long each, so a reader job fills the
// next chunks while this thread hashes the current one, and the whole takes
// about the longer of the two instead of their sum.
constexpr std::size_t chunksInFlight = 4;

// The readers' pool: an I/O pool of its own under the batch policy, since a
// reader's copying costs as much CPU as the hashing.
// Never destroyed, like the background pool: a digest may still be reading
// while the process exits.
concurrency::Executor& readerExecutor() {
    static concurrency::IOExecutor* pool = [] {
        concurrency::IOExecutor::Options options;
        options.label = "com.voxlet.dgst";
        options.priority = concurrency::ThreadPriority::batch;
        return new concurrency::IOExecutor(options);
    }();
    return *pool;
}

class ReadAhead {
public:
    ReadAhead(FileHandle& file, std::optional<std::int64_t> limit) : file_(file), limit_(limit) {
        for (auto& chunk : chunks_) chunk.bytes.resize(ModelFileDigest::chunkSize);
        readerExecutor().post(ReaderJob(*this));
    }
    ~ReadAhead() {
        std::unique_lock lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
        // The reader job refers to this object until it says it has ended.
        changed_.wait(lock, [&] { return readerEnded_; });
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Hands each chunk in the file's order to `consume` (false stops);
    // false when `consume` stopped. A read that threw throws here.
    template <class Consume>
    bool forEachChunk(Consume&& consume) {
        for (std::size_t next = 0;; next = (next + 1) % chunksInFlight) {
            Chunk& chunk = chunks_[next];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return chunk.full || failure_ || finished_; });
                if (failure_) std::rethrow_exception(failure_);
                if (!chunk.full) return true;
            }
            const bool keepGoing = consume(chunk.bytes.data(), chunk.count);
            {
                std::lock_guard lock(mutex_);
                chunk.full = false;
            }
            changed_.notify_all();
            if (!keepGoing) return false;
        }
    }

private:
    // The reader, as a job that says when it has ended: after its run, or
    // when the executor destroys it unrun (it is shut down), as a failure.
    class ReaderJob {
    public:
        explicit ReaderJob(ReadAhead& owner) : owner_(&owner) {}
        ReaderJob(ReaderJob&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        ReaderJob& operator=(ReaderJob&&) = delete;
        ~ReaderJob() {
            if (owner_ != nullptr) {
                owner_->readerEnded(std::make_exception_ptr(Error("ModelFileDigest", 1, "The reader's executor has stopped")));
            }
        }
        void operator()() {
            ReadAhead* owner = std::exchange(owner_, nullptr);
            owner->readAll();
            owner->readerEnded(nullptr);
        }

    private:
        ReadAhead* owner_;
    };

    void readerEnded(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (failure && !failure_) failure_ = std::move(failure);
        finished_ = true;
        readerEnded_ = true;
        changed_.notify_all();
    }

    struct Chunk {
        std::vector<unsigned char> bytes;
        std::size_t count = 0;
        bool full = false;
    };

    void readAll() {
        std::int64_t fed = 0;
        for (std::size_t next = 0;; next = (next + 1) % chunksInFlight) {
            Chunk& chunk = chunks_[next];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !chunk.full || stopped_; });
                if (stopped_) return;
            }
            std::size_t want = chunk.bytes.size();
            if (limit_) want = static_cast<std::size_t>(std::min<std::int64_t>(want, *limit_ - fed));
            std::size_t count = 0;
            std::exception_ptr failure;
            try {
                count = want == 0 ? 0 : file_.read(chunk.bytes.data(), want);
            } catch (...) {
                failure = std::current_exception();
            }
            fed += static_cast<std::int64_t>(count);
            const bool last = failure || count < want || (limit_ && fed >= *limit_);
            {
                std::lock_guard lock(mutex_);
                if (count > 0 && !failure) {
                    chunk.count = count;
                    chunk.full = true;
                }
                failure_ = failure;
                finished_ = last;
            }
            changed_.notify_all();
            if (last) return;
        }
    }

    FileHandle& file_;
    const std::optional<std::int64_t> limit_;
    std::array<Chunk, chunksInFlight> chunks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false, finished_ = false, readerEnded_ = false;
    std::exception_ptr failure_;
};

// Feeds up to `limit` bytes of the file (all of it when none) into `digest`;
// false when the file cannot be opened or read, or the digest fails.
// Returns the number of bytes fed through `fed`.
template <class Digest>
bool feed(Digest& digest, const std::filesystem::path& path, std::optional<std::int64_t> limit,
          FileManagerProviding& fileManager, std::int64_t& fed) {
    fed = 0;
    try {
        FileOpenOptions options;
        options.sequential = true;
        // A failure to close a file that was only read is of no consequence:
        // the handle closes it when it goes.
        const auto file = fileManager.openForReading(path, options);
        ReadAhead chunks(*file, limit);
        return chunks.forEachChunk([&](const unsigned char* bytes, std::size_t count) {
            if (!digest.update(bytes, count)) return false;
            fed += static_cast<std::int64_t>(count);
            return true;
        });
    } catch (const Error&) {
        return false;
    }
}

} // namespace

std::optional<std::string> ModelFileDigest::calculateMD5Synchronously(const std::filesystem::path& path,
                                                                      FileManagerProviding& fileManager) {
    IncrementalMD5 digest;
    std::int64_t fed = 0;
    if (!feed(digest, path, std::nullopt, fileManager, fed)) {
        return std::nullopt;
    }
    auto text = digest.hexDigest();
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ModelFileDigest::calculateSynchronously(const std::filesystem::path& path, DigestKind kind,
                                                                  FileManagerProviding& fileManager) {
    if (kind == DigestKind::md5) return calculateMD5Synchronously(path, fileManager);
    std::int64_t size = 0;
    try {
        size = fileManager.attributesOfItem(path.string()).size.value_or(0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    IncrementalDigest digest(kind, size);
    std::int64_t fed = 0;
    // A git blob id names the size it was taken at: a file that changed
    // length under the reading has no id.
    if (!feed(digest, path, std::nullopt, fileManager, fed) || (kind == DigestKind::gitBlob && fed != size)) {
        return std::nullopt;
    }
    auto text = digest.taggedDigest();
    if (text.empty()) return std::nullopt;
    return text;
}

concurrency::Executor& ModelFileDigest::executor() {
    static concurrency::ThreadPoolExecutor* pool = [] {
        // The pool results go back through is made first, here, at the
        // usual priority, not by a digest thread's first post (its workers
        // would start under the batch policy).
        concurrency::backgroundExecutor();
        const unsigned cores = std::thread::hardware_concurrency();
        return new concurrency::ThreadPoolExecutor(std::clamp<unsigned>(cores, 2, 4),
                                                   concurrency::ThreadPriority::batch);
    }();
    return *pool;
}



concurrency::Task<std::optional<std::string>> ModelFileDigest::calculate(std::filesystem::path path, DigestKind kind,
                                                                        FileManagerProviding& fileManager) {
    auto digest = [path, kind, manager = &fileManager]() -> concurrency::Task<std::optional<std::string>> {
        auto work = [path, kind, manager] { return calculateSynchronously(path, kind, *manager); };
        auto text = co_await onDigestThreads(std::move(work));
        co_return text;
    };
    auto handle = concurrency::spawn(concurrency::backgroundExecutor(), digest);
    co_return co_await handle.value();
}

concurrency::Task<std::optional<std::string>> ModelFileDigest::calculateMD5(std::filesystem::path path,
                                                                           FileManagerProviding& fileManager) {
    auto digest = [path, manager = &fileManager]() -> concurrency::Task<std::optional<std::string>> {
        auto work = [path, manager] { return calculateMD5Synchronously(path, *manager); };
        auto text = co_await onDigestThreads(std::move(work));
        co_return text;
    };
    auto handle = concurrency::spawn(concurrency::backgroundExecutor(), digest);
    co_return co_await handle.value();
}

} // namespace voxlet
