#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace voxlet {
namespace {

std::size_t graphemeCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    breaks->setText(unicode);
    std::size_t count = 0;
    for (int32_t p = breaks->next(); p != icu::BreakIterator::DONE; p = breaks->next()) ++count;
    return count;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!current.empty()) result.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) result.push_back(current);
    return result;
}

// What must hold of the chunks of any prepared text: never an empty list, no
// chunk longer than the limit in characters, and the words of the text in
// their order (a word longer than the limit may be cut across chunks).
void checkChunkInvariants(const std::string& text, int maxLen) {
    const std::vector<std::string> chunks = chunkText(text, maxLen);
    ASSERT_FALSE(chunks.empty());
    std::string rejoined;
    for (const std::string& chunk : chunks) {
        EXPECT_LE(graphemeCount(chunk), static_cast<std::size_t>(maxLen)) << chunk;
        rejoined += chunk;
        rejoined += ' ';
    }
    const std::vector<std::string> expected = words(text);
    std::string flatExpected;
    for (const auto& w : expected) flatExpected += w;
    std::string flatActual;
    for (const auto& w : words(rejoined)) flatActual += w;
    EXPECT_EQ(flatActual, flatExpected);
}

std::string randomText(std::mt19937& random) {
    static const std::vector<std::string> pieces{
        "word", "Hello", "world.", "Dr.", "e.g.", "?", "!", ",", ";", "\n", "\n\n", " ", "  ", "\xC3\xA9t\xC3\xA9",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x80\x82", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "e\xCC\x81",
        "supercalifragilisticexpialidocious", std::string(400, 'x'), "- item", "# Head", "| a | b |", "`code`",
        "<p>", "**bold**", "...", "\xE2\x80\x94", "1.", "(aside)",
    };
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 300);
    std::string text;
    for (int i = length(random); i > 0; --i) text += pieces[pick(random)];
    return text;
}

TEST(ChunkPropertyTests, RandomPreparedTextsKeepTheInvariants) {
    std::mt19937 random(20240305);
    for (int round = 0; round < 300; ++round) {
        const std::string raw = randomText(random);
        const std::string text = TextNormalizer::normalize(raw);
        SCOPED_TRACE(raw);
        for (int maxLen : {120, 300, 40}) checkChunkInvariants(text, maxLen);
        if (HasFatalFailure()) return;
    }
}

TEST(ChunkPropertyTests, GoldenDocumentsKeepTheInvariants) {
    for (const auto& entry : std::filesystem::directory_iterator(test::sourceDir() / "Tests/VoxletCore/Text/golden")) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string text = TextNormalizer::normalize(raw);
        for (int maxLen : {120, 300}) checkChunkInvariants(text, maxLen);
    }
}

} // namespace
} // namespace voxlet
