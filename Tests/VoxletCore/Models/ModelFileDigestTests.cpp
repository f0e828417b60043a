#include "VoxletCore/Models/ModelFileDigest.hpp"

#include "ModelHost.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>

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
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder / "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ModelFileDigestTests, FilesSpanningSeveralChunksMatchMd5sum) {
    const auto folder = test::freshFolder();
    for (std::size_t size : {ModelFileDigest::chunkSize, ModelFileDigest::chunkSize * 3 + 7}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        const auto path = folder / ("file" + std::to_string(size));
        writeFile(path, bytes);
        EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(path), test::md5sum(path)) << size;
    }
}

// Every thread is the runtime's: the read-ahead runs on its I/O executor
// (whose workers carry its name), never on a thread of its own.
TEST(ModelFileDigestTests, TheFileIsReadOnTheRuntimesIOExecutor) {
    const auto path = test::freshFolder() / "model.bin";
    writeFile(path, std::string(ModelFileDigest::chunkSize * 5 + 11, 'm'));
    test::FakeFileManager files;
    std::mutex mutex;
    std::set<std::string> readers;
    files.onRead = [&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        readers.insert(name);
    };
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(path, files), test::md5sum(path));
    EXPECT_EQ(readers, std::set<std::string>{"com.voxlet.io"});
}

TEST(ModelFileDigestTests, UnreadableFilesHaveNoDigest) {
    const auto folder = test::freshFolder();
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder / "missing"), std::nullopt);
    EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder), std::nullopt) << "a folder cannot be read";
    if (::geteuid() != 0) {
        writeFile(folder / "locked", "x");
        ::chmod((folder / "locked").c_str(), 0);
        EXPECT_EQ(ModelFileDigest::calculateMD5Synchronously(folder / "locked"), std::nullopt);
    }
}

} // namespace
} // namespace voxlet
