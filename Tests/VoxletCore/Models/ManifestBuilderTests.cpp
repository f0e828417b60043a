/*
 * Runs the Python manifest builder as a child process over a small tree built on disk, then reads
 * the manifest.json it leaves there back through ManifestItem. The decoded entries are checked
 * twice: first their paths against a fixed list, then their sizes and digests against the files
 * themselves. The script has to exit with 0 before its output is decoded, so a failed run shows
 * its error text instead of a decoding error.
 */
#include "VoxletCore/Models/ManifestItem.hpp"

#include "ModelHost.hpp"
#include "Support/TestProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(ManifestBuilderTests, ListsEveryFileAndFolderWithSizeAndDigest) {
    const auto root = test::freshFolder("root");
    std::filesystem::create_directories(root / "models/parakeet");
    std::filesystem::create_directories(root / "models/supertonic/voice_styles");
    std::ofstream(root / "models/parakeet/vocab.txt") << "a\nb\n";
    std::ofstream(root / "models/supertonic/voice_styles/F1.json", std::ios::binary) << test::patternBytes(70000, 3);
    std::ofstream(root / "models/empty.bin");
    // The link has no entry in the expected list below, so the builder must skip symbolic links.
    std::filesystem::create_symlink("/etc/hostname", root / "models/link");
    // An older manifest must be replaced and must not be listed: manifest.json is absent from the
    // expected paths.
    std::ofstream(root / "manifest.json") << "stale";

    const auto result = test::runProcess(
        {"/usr/bin/python3", (test::sourceDir() / "Tools/modelhost/build_manifest.py").string(), root.string()}, 30s);
    ASSERT_EQ(result.status, test::ExitStatus::exited(0)) << result.errorOutput;

    const auto items = ManifestItem::decodeManifest(readFile(root / "manifest.json"));
    std::vector<std::string> paths;
    for (const auto& item : items) {
        paths.push_back(item.path);
    }
    // Vector equality also fixes the order: a folder comes before its contents.
    EXPECT_EQ(paths, (std::vector<std::string>{"models", "models/empty.bin", "models/parakeet",
                                               "models/parakeet/vocab.txt", "models/supertonic",
                                               "models/supertonic/voice_styles",
                                               "models/supertonic/voice_styles/F1.json"}));
    for (const auto& item : items) {
        SCOPED_TRACE(item.path);
        if (item.isDir.wrappedValue) {
            EXPECT_EQ(item.md5(), std::nullopt);
            continue;
        }
        const auto file = root / item.path;
        EXPECT_EQ(item.size.wrappedValue, static_cast<std::int64_t>(std::filesystem::file_size(file)));
        EXPECT_EQ(item.md5(), test::md5sum(file));
        EXPECT_EQ(item.etag(), "\"" + test::md5sum(file) + "\"");
    }
}

} // namespace
} // namespace voxlet
