#include "VoxletCore/Models/ModelFileDigest.hpp"

#include "ModelHost.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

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
