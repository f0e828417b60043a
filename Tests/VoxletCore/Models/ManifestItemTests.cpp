/*
 * Pins down how manifest JSON becomes ManifestItem values and back. Single entries go through
 * decode and whole listings through decodeManifest; bad input to either must surface as a
 * DecodingError. Size and IsDir accept several spellings, yet encode writes them in one plain
 * form, so decoding what was encoded gives an equal item. The digest and path helpers are checked
 * apart from the parsing.
 */
#include "VoxletCore/Extensions/DecodingError.hpp"
#include "VoxletCore/Models/ManifestItem.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace voxlet {
namespace {

// Both arguments are spliced in as raw JSON, so a string value has to bring its own quotes.
std::string entry(const std::string& size, const std::string& isDir = "false") {
    return R"({"Path":"models/a.bin","Size":)" + size + R"(,"IsDir":)" + isDir + "}";
}

TEST(ManifestItemTests, SizeDecodesLeniently) {
    struct Case {
        std::string json;
        std::optional<std::int64_t> size; // none: decoding fails
    };
    // A number must be whole and fit 64 bits: 42.0 passes as 42, while 4.5 fails and 9.3e18 fails
    // because the limit is about 9.22e18. A string must be decimal digits with at most one leading
    // sign, so "+123" passes, but a space, a bare sign or "1.0" fails. INT64_MIN is reachable,
    // although its digits without the sign would overflow.
    const Case cases[] = {
        {"42", 42},
        {"42.0", 42},
        {"-7", -7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"9.3e18", std::nullopt},
        {"4.5", std::nullopt},
        {R"("123")", 123},
        {R"("+123")", 123},
        {R"("-123")", -123},
        {R"("-9223372036854775808")", INT64_MIN},
        {R"("9223372036854775808")", std::nullopt},
        {R"("12a")", std::nullopt},
        {R"(" 12")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("1.0")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.size) {
            EXPECT_EQ(ManifestItem::decode(entry(c.json)).size.wrappedValue, *c.size);
        } else {
            EXPECT_THROW(ManifestItem::decode(entry(c.json)), DecodingError);
        }
    }
}

TEST(ManifestItemTests, IsDirDecodesLeniently) {
    struct Case {
        std::string json;
        std::optional<bool> isDir;
    };
    // A string is true only if it spells "true" in some letter case; other strings, even "1" or
    // the empty one, give false instead of failing. The number 1, null and an object are errors.
    const Case cases[] = {
        {"true", true},     {"false", false},   {R"("true")", true}, {R"("TRUE")", true},
        {R"("tRuE")", true}, {R"("yes")", false}, {R"("1")", false},  {R"("")", false},
        {R"("false")", false}, {"1", std::nullopt}, {"null", std::nullopt}, {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.isDir) {
            EXPECT_EQ(ManifestItem::decode(entry("1", c.json)).isDir.wrappedValue, *c.isDir);
        } else {
            EXPECT_THROW(ManifestItem::decode(entry("1", c.json)), DecodingError);
        }
    }
}

TEST(ManifestItemTests, RequiredKeysAreCaseSensitive) {
    // Path, Size and IsDir must be present in exactly this spelling. Hashes and ID may be missing,
    // but a value of the wrong type there still fails the entry.
    const char* failing[] = {
        R"({"Path":"a","IsDir":false})",
        R"({"Path":"a","Size":1})",
        R"({"Size":1,"IsDir":false})",
        R"({"path":"a","size":1,"isDir":false})",
        R"({"Path":7,"Size":1,"IsDir":false})",
        R"({"Path":"a","Size":1,"IsDir":false,"Hashes":{"md5":5}})",
        R"({"Path":"a","Size":1,"IsDir":false,"ID":5})",
        R"(["Path"])",
        R"({"Path":)",
    };
    for (const char* json : failing) {
        SCOPED_TRACE(json);
        EXPECT_THROW(ManifestItem::decode(json), DecodingError);
    }
}

TEST(ManifestItemTests, Md5ComesFromHashesElseFromTheIdentifier) {
    const auto withHash =
        ManifestItem::decode(R"({"Path":"a","Size":1,"IsDir":false,"Hashes":{"md5":"abc","sha1":"x"},"ID":"id1"})");
    EXPECT_EQ(withHash.md5(), "abc");
    EXPECT_EQ(withHash.etag(), "\"abc\"");

    const auto withId = ManifestItem::decode(R"({"Path":"a","Size":1,"IsDir":false,"ID":"id1"})");
    EXPECT_EQ(withId.md5(), "id1");
    EXPECT_EQ(withId.etag(), "\"id1\"");

    // Having a Hashes object is not enough: without an md5 member in it the identifier is used.
    const auto otherHashOnly =
        ManifestItem::decode(R"({"Path":"a","Size":1,"IsDir":false,"Hashes":{"sha1":"x"},"ID":"id1"})");
    EXPECT_EQ(otherHashOnly.md5(), "id1");

    const auto neither = ManifestItem::decode(R"({"Path":"a","Size":1,"IsDir":false})");
    EXPECT_EQ(neither.md5(), std::nullopt);
    EXPECT_EQ(neither.etag(), std::nullopt);
}

TEST(ManifestItemTests, EncodingLeavesOutAbsentMembersAndRoundTrips) {
    // The lenient spellings are normalised on output: "12" is written as 12 and "TRUE" as true,
    // with the keys in alphabetical order.
    const auto plain = ManifestItem::decode(R"({"Path":"a","Size":"12","IsDir":"TRUE"})");
    EXPECT_EQ(plain.encode(), R"({"IsDir":true,"Path":"a","Size":12})");
    EXPECT_EQ(ManifestItem::decode(plain.encode()), plain);

    const auto full = ManifestItem::decode(R"({"Path":"b","Size":3,"IsDir":false,"Hashes":{"md5":"m"},"ID":"i"})");
    EXPECT_EQ(ManifestItem::decode(full.encode()), full);
}

TEST(ManifestItemTests, OneBadEntryFailsTheWholeManifest) {
    const auto items = ManifestItem::decodeManifest(
        R"([{"Path":"a","Size":1,"IsDir":false},{"Path":"b","Size":"2","IsDir":true}])");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].path, "b");
    EXPECT_TRUE(items[1].isDir.wrappedValue);

    // The bad value sits in the second entry, and the coding path must say so with a zero-based
    // index followed by the key.
    try {
        ManifestItem::decodeManifest(R"([{"Path":"a","Size":1,"IsDir":false},{"Path":"b","Size":"x","IsDir":true}])");
        FAIL() << "decoding should fail";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_EQ(error.codingPath(), "[1].Size");
    }
    EXPECT_THROW(ManifestItem::decodeManifest(R"({"Path":"a"})"), DecodingError);
    EXPECT_TRUE(ManifestItem::decodeManifest("[]").empty());
}

// A host's listing may carry more members, in any order, with escapes and
// repeats: the entries read the same.
TEST(ManifestItemTests, EveryWritingOfTheSameEntryDecodesAlike) {
    const auto expected = ManifestItem::decode(R"({"Path":"m/a.bin","Size":7,"IsDir":false,"Hashes":{"md5":"d"},"ID":"i"})");
    // Where a key is repeated the last value wins: md5 "x" gives way to "d", and a null Hashes or
    // ID gives way to the later value. Unknown members such as Tier are skipped whatever they
    // hold.
    const char* writings[] = {
        R"({"IsDir":false,"ID":"i","Hashes":{"md5":"d"},"Size":7,"Path":"m/a.bin"})",
        R"({ "Path" : "m\/a.b\u0069n", "Name":"a.bin", "Size":"+7", "MimeType":"application/octet-stream",)"
        R"( "ModTime":"2024-01-01T00:00:00Z", "IsDir":"False", "Hashes":{"md5":"x","md5":"d"}, "ID":"i",)"
        R"( "Tier":{"name":[1,null,true]} })",
        R"({"Path":"other","Path":"m/a.bin","Size":7,"IsDir":false,"Hashes":null,"Hashes":{"md5":"d"},"ID":null,"ID":"i"})",
    };
    for (const char* writing : writings) {
        SCOPED_TRACE(writing);
        EXPECT_EQ(ManifestItem::decode(writing), expected);
        // Listing the entry twice shows that reading one leaves the parser correctly placed for
        // the next.
        const auto listed = ManifestItem::decodeManifest(std::string("[") + writing + "," + writing + "]");
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[1], expected);
    }
}

TEST(ManifestItemTests, DeeplyNestedInputFailsWithoutExhaustingTheStack) {
    // The brackets are balanced, so the nesting alone, 200000 levels of it, is what tests the
    // parser's use of the stack.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_THROW(ManifestItem::decodeManifest(deep), DecodingError);
}

TEST(ManifestItemTests, OnlyRelativePathsWithoutParentSegmentsAreSafe) {
    struct Case {
        std::string path;
        bool safe;
    };
    // Only a whole ".." segment is refused, so "..data" and "a..b" pass. "models/.." is refused
    // although it would not climb above the root. The explicit length 10 keeps the null byte in
    // the last path; without it the string would end at "models/a".
    const Case cases[] = {
        {"models/whisper/ggml-tiny.bin", true},
        {"models/..data/x", true},
        {"models/a..b", true},
        {"./models/a", true},
        {"", false},
        {"/etc/passwd", false},
        {"..", false},
        {"../x", false},
        {"models/../../x", false},
        {"models/..", false},
        {std::string("models/a\0b", 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ManifestItem::isSafeRelativePath(c.path), c.safe);
    }
}

} // namespace
} // namespace voxlet
