#include "VoxletCore/Text/SpeechChunking.hpp"

#include "Base/UTF8.hpp"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace voxlet {
namespace {

using Chunks = std::vector<std::string>;

// Counted independently of the code under test: ICU over UTF-16.
std::size_t graphemeCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    breaks->setText(unicode);
    std::size_t count = 0;
    for (int32_t p = breaks->next(); p != icu::BreakIterator::DONE; p = breaks->next()) ++count;
    return count;
}

std::string withoutWhiteSpace(const std::string& text) {
    std::string kept;
    for (const char32_t c : decodeUTF8(text)) {
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) appendUTF8(kept, c);
    }
    return kept;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// A sentence of exactly `length` ASCII characters ending with a full stop.
std::string sentenceOf(std::size_t length, char letter) {
    std::string sentence;
    while (sentence.size() + 1 < length) sentence += (sentence.size() % 6 == 5) ? ' ' : letter;
    return sentence + ".";
}

const std::string kLongDoctor =
    "We waited a long time at the busy station for our old friend Dr. Smith who finally came in on the very late evening "
    "train home.";

TEST(SpeechChunkingTests, Cases) {
    const std::string fifty = sentenceOf(50, 'a');
    const std::string fiftyB = sentenceOf(50, 'b');
    const std::string fiftyC = sentenceOf(50, 'c');
    const std::string fiftyD = sentenceOf(50, 'd');
    struct Case {
        const char* name;
        std::string text;
        int maxLen;
        Chunks expected;
    };
    const Case cases[] = {
        {"empty", "", 300, {""}},
        {"white space only", " \n\t\n ", 300, {""}},
        {"empty with maximum 0", "", 0, {""}},
        {"short sentences merge below the minimum", "Hi. How are you?", 300, {"Hi. How are you?"}},
        {"four 50-character sentences give two chunks", fifty + " " + fiftyB + " " + fiftyC + " " + fiftyD, 300,
         {fifty + " " + fiftyB, fiftyC + " " + fiftyD}},
        {"abbreviation does not end a sentence", "Dr. Smith arrived. He sat down.", 300, {"Dr. Smith arrived. He sat down."}},
        // Cut after "Dr." the halves would not merge again (64 + 1 + 62 > 120).
        {"abbreviation keeps a long sentence whole", kLongDoctor + " He sat down.", 300, {kLongDoctor, "He sat down."}},
        {"vs. and etc. do not end sentences", "It costs 5 vs. 6 etc. today.", 300, {"It costs 5 vs. 6 etc. today."}},
        {"paragraphs never share a chunk", "First one.\n  \t\nSecond one.", 300, {"First one.", "Second one."}},
        {"ideographic stops join without space (small maximum)", "今日は晴れです。明日は雨です。", 120,
         {"今日は晴れです。明日は雨です。"}},
        {"ideographic stops join without space (large maximum)", "今日は晴れです。明日は雨です。", 300,
         {"今日は晴れです。明日は雨です。"}},
        {"a 700-character word becomes slices", std::string(700, 'x'), 300,
         {std::string(300, 'x'), std::string(300, 'x'), std::string(100, 'x')}},
        {"a maximum of -5 behaves like 300", std::string(700, 'x'), -5,
         {std::string(300, 'x'), std::string(300, 'x'), std::string(100, 'x')}},
        {"graphemes, not bytes or scalars, are counted", repeated("e\xCC\x81", 5), 2,
         {repeated("e\xCC\x81", 2), repeated("e\xCC\x81", 2), "e\xCC\x81"}},
        {"ill-formed bytes are repaired", "ok \xFF end.", 300, {"ok \xEF\xBF\xBD end."}},
        {"ellipsis ends a sentence", "Wait\xE2\x80\xA6 then go on with a rather longer sentence here.", 30,
         {"Wait\xE2\x80\xA6 then go on with a rather", "longer sentence here."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chunkText(c.text, c.maxLen), c.expected);
    }
}

TEST(SpeechChunkingTests, LongSentenceWithoutCommasIsCutIntoWordGroups) {
    std::string sentence;
    while (sentence.size() < 400) sentence += "word ";
    sentence += "end";
    const Chunks chunks = chunkText(sentence, 300);
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_LE(chunks[0].size(), 300U);
    EXPECT_GT(chunks[0].size(), 290U);
    EXPECT_EQ(chunks[0] + " " + chunks[1], sentence);
}

TEST(SpeechChunkingTests, SentenceWithCommasIsCutIntoCommaGroupsAndMergedAgain) {
    // 150 characters: five 29-character comma parts.
    std::string sentence;
    for (int i = 0; i < 5; ++i) sentence += (i ? " " : "") + std::string(28, static_cast<char>('a' + i)) + ",";
    sentence.back() = '.';
    ASSERT_EQ(sentence.size(), 149U);
    const Chunks chunks = chunkText(sentence, 300);
    // Comma groups of at most 120 (four parts, 119 characters), then the last
    // part; merging stops at the target because the first has 35 or more.
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(chunks[0].size(), 119U);
    EXPECT_EQ(chunks[0] + " " + chunks[1], sentence);
}

TEST(SpeechChunkingTests, KoreanWithSpacesMergesToTheSmallTarget) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "오늘은 날씨가 좋다. ";
    const Chunks chunks = chunkText(text, 120);
    ASSERT_GT(chunks.size(), 1U);
    for (const std::string& chunk : chunks) {
        EXPECT_LE(graphemeCount(chunk), 60U) << chunk;
        EXPECT_NE(chunk.find(". "), std::string::npos) << chunk;
    }
}

// Texts built from words, punctuation, CJK, combining marks, emoji and blank
// runs; every chunking keeps the invariants.
std::string randomText(std::mt19937& random) {
    static const std::vector<std::string> atoms{
        "word", "a", "longerword", "Dr.", "e.g.", ",", ";", ".", "!", "?", "\xE2\x80\xA6", " ", " ", " ", "\t", "\n",
        "\n\n", "\n \n", "今日", "。", "！", "e\xCC\x81", "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
        "\xC2\xA0", "\r\n", "\xCC\x81", "#\xEF\xB8\x8F\xE2\x83\xA3", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
        "\r", "\n", "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7", "\xE2\x80\x94", std::string(130, 'z'), "\xFF",
    };
    std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1);
    std::uniform_int_distribution<int> size(0, 400);
    std::string text;
    for (int n = size(random); n > 0; --n) text += atoms[pick(random)];
    return text;
}

void expectInvariants(const std::string& text, int maxLen) {
    const Chunks chunks = chunkText(text, maxLen);
    ASSERT_FALSE(chunks.empty());
    const std::string words = withoutWhiteSpace(replacingInvalidUTF8(text));
    std::string joined;
    for (const std::string& chunk : chunks) {
        EXPECT_LE(graphemeCount(chunk), static_cast<std::size_t>(maxLen < 1 ? 300 : maxLen));
        if (!words.empty()) {
            EXPECT_FALSE(chunk.empty());
        }
        joined += chunk;
    }
    EXPECT_EQ(withoutWhiteSpace(joined), words);
}

TEST(SpeechChunkingTests, InvariantsHoldForRandomTexts) {
    std::mt19937 random(20261216);
    const int maxima[] = {-1, 0, 1, 3, 17, 60, 120, 121, 300};
    for (int round = 0; round < 300; ++round) {
        const std::string text = randomText(random);
        const int maxLen = maxima[static_cast<std::size_t>(round) % std::size(maxima)];
        SCOPED_TRACE(testing::Message() << "round " << round << " maxLen " << maxLen);
        expectInvariants(text, maxLen);
        if (testing::Test::HasFailure()) return;
    }
}

// Without white space and sentence or clause marks nothing cuts inside a
// character.
std::string withoutCuts(const std::string& text) {
    std::string kept;
    for (const char32_t c : decodeUTF8(text)) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) continue;
        if (std::u32string_view(U".!?,;\u2026\u3002\uFF01\uFF1F").find(c) != std::u32string_view::npos) continue;
        appendUTF8(kept, c);
    }
    return kept;
}

// With a maximum of 1 such a text comes back one character per chunk, which
// pins the character boundaries to ICU's over mixed scripts.
TEST(SpeechChunkingTests, MaximumOneGivesTheCharactersOfTheText) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const std::string text = withoutCuts(replacingInvalidUTF8(randomText(random)));
        if (text.empty()) continue;
        SCOPED_TRACE(testing::Message() << "round " << round);
        const Chunks chunks = chunkText(text, 1);
        ASSERT_EQ(chunks.size(), graphemeCount(text));
        std::string joined;
        for (const std::string& chunk : chunks) joined += chunk;
        EXPECT_EQ(joined, text);
    }
}

TEST(SpeechChunkingTests, InvariantsHoldForHostileShapes) {
    const std::string shapes[] = {
        std::string(20000, 'w'),
        std::string(20000, '.'),
        repeated(". ", 10000),
        repeated("Dr. ", 5000),
        repeated(",", 20000),
        repeated(", ", 10000),
        repeated(";", 20000),
        repeated("a\n", 10000),
        "a\n" + std::string(20000, ' ') + "b",
        repeated("\n \t", 10000) + "x",
        repeated("\xE3\x80\x82", 10000),
        repeated("e\xCC\x81", 10000),
    };
    for (const std::string& shape : shapes) {
        for (const int maxLen : {120, 300}) {
            SCOPED_TRACE(testing::Message() << "shape of " << shape.size() << " bytes, maxLen " << maxLen);
            expectInvariants(shape, maxLen);
        }
    }
}

} // namespace
} // namespace voxlet
