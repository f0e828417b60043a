#include "VoxletCore/Models/ModelFileDigest.hpp"

#include "VoxletCore/Models/IncrementalMD5.hpp"

#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <vector>

namespace voxlet {

namespace {

// Feeds up to `limit` bytes of the file (all of it when none) into `digest`;
// false when the file cannot be opened or read, or the digest fails.
// Returns the number of bytes fed through `fed`.
bool feed(IncrementalMD5& digest, const std::filesystem::path& path, std::optional<std::int64_t> limit,
          FileManagerProviding& fileManager, std::int64_t& fed) {
    fed = 0;
    try {
        FileOpenOptions options;
        options.sequential = true;
        // A failure to close a file that was only read is of no consequence:
        // the handle closes it when it goes.
        const auto file = fileManager.openForReading(path, options);
        std::vector<unsigned char> buffer(ModelFileDigest::chunkSize);
        while (!limit || fed < *limit) {
            std::size_t want = buffer.size();
            if (limit) {
                want = static_cast<std::size_t>(std::min<std::int64_t>(want, *limit - fed));
            }
            const std::size_t count = file->read(buffer.data(), want);
            if (!digest.update(buffer.data(), count)) {
                return false;
            }
            fed += static_cast<std::int64_t>(count);
            if (count < want) {
                break;
            }
        }
    } catch (const Error&) {
        return false;
    }
    return true;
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

concurrency::Task<std::optional<std::string>> ModelFileDigest::calculateMD5(std::filesystem::path path,
                                                                           FileManagerProviding& fileManager) {
    auto digest = [path, manager = &fileManager]() -> concurrency::Task<std::optional<std::string>> {
        co_return calculateMD5Synchronously(path, *manager);
    };
    auto handle = concurrency::spawn(concurrency::backgroundExecutor(), digest);
    co_return co_await handle.value();
}

} // namespace voxlet
