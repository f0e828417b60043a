/*
 * Hashes a file on the I/O executor while another thread is still writing it. The writer's calls
 * change a shared state under its mutex and wake the job, which reads and hashes up to the
 * reported position, then waits again. The job ends with a digest once a final size is set and
 * matched, or with none after an abandon, a failed read or a size mismatch. The state is held by
 * shared pointer, so a job can outlast the object that started it.
 */
#include "VoxletCore/Models/FollowingDigest.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Models/ContentDigest.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace voxlet {

using namespace concurrency;

struct FollowingDigest::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t written = 0;
    std::optional<std::int64_t> finalSize;
    bool abandoned = false;
    TaskHandle<std::optional<std::string>> job;
};

namespace {

constexpr std::size_t readChunk = 1 << 20;

// Runs as one blocking loop: wait for news, copy it, hash one chunk, look again. Any failure gives
// none instead of throwing.
std::optional<std::string> follow(const std::shared_ptr<FollowingDigest::State>& state, FileManagerProviding& files,
                                  const std::filesystem::path& path, DigestKind kind, std::int64_t blobSize) {
    std::unique_ptr<FileHandle> file;
    try {
        FileOpenOptions options;
        options.noFollow = true;
        options.nonBlocking = true;
        file = files.openForReading(path, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    IncrementalDigest digest(kind, blobSize);
    std::vector<unsigned char> buffer(readChunk);
    std::int64_t hashed = 0;
    for (;;) {
        std::int64_t target = 0;
        std::optional<std::int64_t> finalSize;
        {
            // The lock covers only the wait and the copies, so the writer is not held up during a
            // read or a hash.
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] {
                return state->abandoned || state->written > hashed || state->finalSize.has_value();
            });
            if (state->abandoned) return std::nullopt;
            target = state->written;
            finalSize = state->finalSize;
        }
        if (hashed < target) {
            // With 2,500,000 bytes reported and full reads, the chunks are 1,048,576, 1,048,576
            // and 402,848 bytes. An abandon is noticed between chunks.
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(target - hashed, readChunk));
            std::size_t count = 0;
            try {
                count = file->readAt(hashed, buffer.data(), want);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            // Reading nothing below the reported position means the file is shorter than the
            // writer said.
            if (count == 0 || !digest.update(buffer.data(), count)) return std::nullopt;
            hashed += static_cast<std::int64_t>(count);
            continue;
        }
        if (finalSize) {
            // The two differ when an earlier advance() went beyond the final size.
            if (hashed != *finalSize) return std::nullopt;
            // A git blob id was begun with the size expected.
            if (kind == DigestKind::gitBlob && hashed != blobSize) return std::nullopt;
            auto text = digest.taggedDigest();
            if (text.empty()) return std::nullopt;
            return text;
        }
    }
}

} // namespace

FollowingDigest::FollowingDigest(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Without this, an unfinished job would wait for ever and keep its thread.
FollowingDigest::~FollowingDigest() { abandon(); }

std::shared_ptr<FollowingDigest> FollowingDigest::start(FileManagerProviding& fileManager,
                                                        std::filesystem::path path, DigestKind kind,
                                                        std::int64_t expectedSize) {
    auto state = std::make_shared<State>();
    auto work = [state, files = &fileManager, path, kind, expectedSize]() -> Task<std::optional<std::string>> {
        co_return follow(state, *files, path, kind, expectedSize);
    };
    state->job = spawn(ioExecutor(), work);
    return std::shared_ptr<FollowingDigest>(new FollowingDigest(state));
}

void FollowingDigest::advance(std::int64_t writtenUpTo) {
    {
        std::lock_guard lock(state_->mutex);
        // The maximum keeps a late, smaller report from moving the position back.
        state_->written = std::max(state_->written, writtenUpTo);
    }
    state_->changed.notify_one();
}

void FollowingDigest::finish(std::int64_t size) {
    {
        std::lock_guard lock(state_->mutex);
        // Raising the position too makes the job read the remaining bytes before it compares
        // sizes.
        state_->written = std::max(state_->written, size);
        state_->finalSize = size;
    }
    state_->changed.notify_one();
}

void FollowingDigest::abandon() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finalSize) return; // a finished file's digest stays wanted
        state_->abandoned = true;
    }
    state_->changed.notify_one();
}

Task<std::optional<std::string>> FollowingDigest::result() {
    // The local copy of the handle keeps the await from reaching through this object.
    auto job = state_->job;
    co_return co_await job.value();
}

} // namespace voxlet
