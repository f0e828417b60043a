#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace voxlet {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The expected form: the path taken, a blank line, the speech, a blank line,
// then the chunks, one per line.
std::string spokenForm(const std::string& input) {
    TextNormalizer::NormalizePath path = TextNormalizer::NormalizePath::fallback;
    const std::string text = TextNormalizer::normalize(input, TextNormalizer::NormalizeOptions{}, &path);
    std::string out = "path: " + std::string(TextNormalizer::normalizePathName(path)) + "\n\n" + text + "\n\n";
    for (const std::string& chunk : chunkText(text, 300)) out += "chunk: " + chunk + "\n";
    return out;
}

std::vector<fs::path> goldenInputs() {
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(test::sourceDir() / "Tests/VoxletCore/Text/golden")) {
        if (entry.is_regular_file() && entry.path().filename() != "README") inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// Each document of the golden folder reads as its file in golden/expected.
// VOXLET_UPDATE_GOLDEN=1 rewrites those files from the current output.
TEST(GoldenDocumentTests, DocumentsReadAsExpected) {
    const std::vector<fs::path> inputs = goldenInputs();
    ASSERT_GE(inputs.size(), 20u);
    const bool update = std::getenv("VOXLET_UPDATE_GOLDEN") != nullptr;
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const fs::path expectedPath = input.parent_path() / "expected" / (input.filename().string() + ".txt");
        const std::string actual = spokenForm(readFile(input));
        if (update) {
            fs::create_directories(expectedPath.parent_path());
            std::ofstream(expectedPath, std::ios::binary) << actual;
            continue;
        }
        ASSERT_TRUE(fs::exists(expectedPath));
        EXPECT_EQ(actual, readFile(expectedPath));
    }
}

} // namespace
} // namespace voxlet
