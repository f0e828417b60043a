#include "VoxletCore/Models/ModelFileDigest.hpp"

#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace voxlet {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::optional<std::string> ModelFileDigest::calculateMD5Synchronously(const std::filesystem::path& path,
                                                                      FileManagerProviding& fileManager) {
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return std::nullopt;
    }
    try {
        FileOpenOptions options;
        options.sequential = true;
        // A failure to close a file that was only read is of no consequence:
        // the handle closes it when it goes.
        const auto file = fileManager.openForReading(path, options);
        std::vector<unsigned char> buffer(chunkSize);
        while (true) {
            const std::size_t count = file->read(buffer.data(), buffer.size());
            if (count > 0 && EVP_DigestUpdate(context.get(), buffer.data(), count) != 1) {
                return std::nullopt;
            }
            if (count < buffer.size()) {
                break;
            }
        }
    } catch (const Error&) {
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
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
