/*
 * Covers the JSON value type from reading text to writing it back: which case each literal
 * becomes, strict accessors, equality, debug text, and refusal of bad or too deeply nested text.
 * Integers and doubles stay separate cases throughout, and several tests exist to keep a round
 * trip from blurring them. Values built in memory may nest far deeper than text is allowed to, and
 * containers copied out of a read value must work after that value is gone. A final table holds
 * the one-pass reader to the results of the event-based one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/OrgJSON.hpp"
#include "OrgCore/Tree/detail/OrgJSONText.hpp"

using voxlet::org::OrgError;
using voxlet::org::OrgJSON;
using Kind = OrgJSON::Kind;

namespace {

// Returns the message of the refusal so that callers can compare it. Text that reads successfully
// records a failure and gives an empty string, which lets the calling test carry on with its other
// inputs.
std::string readError(std::string_view text) {
    try {
        (void)OrgJSON::fromText(text);
    } catch (const OrgError& error) {
        EXPECT_EQ(error.kind(), OrgError::Case::malformedTree);
        return error.message();
    }
    ADD_FAILURE() << "read without error: " << text;
    return {};
}

} // namespace

TEST(OrgJSONTest, ScalarsReadAsTheirOwnCase) {
    struct Case {
        const char* text;
        Kind kind;
    };
    // A fraction or an exponent makes a number a double even when its value is whole, as with 1.0
    // and 1e2. Without either it is an integer as long as it fits 64 signed bits:
    // 9223372036854775807 is the last that does, and one more becomes a double. "-0" stays an
    // integer, while "-0.0" is a double.
    const std::vector<Case> cases{
        {"true", Kind::bool_},     {"false", Kind::bool_},      {"0", Kind::int_},
        {"1", Kind::int_},         {"-7", Kind::int_},          {"1.5", Kind::double_},
        {"1.0", Kind::double_},    {"1e2", Kind::double_},      {"1e300", Kind::double_},
        {"\"1\"", Kind::string},   {"null", Kind::null},        {"{}", Kind::object},
        {"[]", Kind::array},       {"-0", Kind::int_},          {"-0.0", Kind::double_},
        {"9223372036854775807", Kind::int_},
        {"-9223372036854775808", Kind::int_},
        {"9223372036854775808", Kind::double_},
        {"18446744073709551615", Kind::double_},
        {"-9223372036854775809", Kind::double_},
    };
    for (const auto& c : cases) EXPECT_EQ(OrgJSON::fromText(c.text).kind(), c.kind) << c.text;

    EXPECT_EQ(OrgJSON::fromText("9223372036854775807").intValue(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(OrgJSON::fromText("-9223372036854775808").intValue(), std::numeric_limits<std::int64_t>::min());
    // A number beyond the signed range is never read back as a negative integer.
    EXPECT_DOUBLE_EQ(*OrgJSON::fromText("18446744073709551615").doubleValue(), 18446744073709551615.0);
    EXPECT_EQ(*OrgJSON::fromText("\"1\"").stringValue(), "1");
    EXPECT_EQ(OrgJSON::fromText("{}").objectValue()->size(), 0u);
    EXPECT_FALSE(OrgJSON::fromText("[]").isNull());
}

// Scalar accessors answer a wrong case with std::nullopt, while string and container accessors
// answer with a null pointer, so a caller has to check before dereferencing. Even a lossless
// conversion such as 2.0 to 2 is not made.
TEST(OrgJSONTest, AccessorsNeverConvertBetweenCases) {
    EXPECT_EQ(OrgJSON::double_(2.0).intValue(), std::nullopt);
    EXPECT_EQ(OrgJSON::int_(2).doubleValue(), std::nullopt);
    EXPECT_EQ(OrgJSON::int_(1).boolValue(), std::nullopt);
    EXPECT_EQ(OrgJSON::bool_(true).intValue(), std::nullopt);
    EXPECT_EQ(OrgJSON::string("x").objectValue(), nullptr);
    EXPECT_EQ(OrgJSON::null().stringValue(), nullptr);
    EXPECT_TRUE(OrgJSON().isNull());
    EXPECT_FALSE(OrgJSON::bool_(false).isNull());
}

TEST(OrgJSONTest, EqualityKeepsIntAndDoubleApartAndIgnoresKeyOrder) {
    EXPECT_NE(OrgJSON::int_(1), OrgJSON::double_(1.0));
    EXPECT_NE(OrgJSON::fromText("1"), OrgJSON::fromText("1.0"));
    EXPECT_EQ(OrgJSON::fromText("{\"a\":1,\"b\":[true,null]}"), OrgJSON::fromText("{\"b\":[true,null],\"a\":1}"));
    EXPECT_NE(OrgJSON::fromText("[1,2]"), OrgJSON::fromText("[2,1]"));
    EXPECT_NE(OrgJSON::fromText("{\"a\":1}"), OrgJSON::fromText("{\"a\":1,\"b\":1}"));
    EXPECT_NE(OrgJSON::fromText("{\"a\":1}"), OrgJSON::fromText("{\"b\":1}"));
    // NaN differs from itself, as in ordinary floating-point comparison, so a value containing one
    // cannot be checked with EXPECT_EQ.
    EXPECT_NE(OrgJSON::double_(std::nan("")), OrgJSON::double_(std::nan("")));
    EXPECT_EQ(OrgJSON::null(), OrgJSON::null());
    EXPECT_NE(OrgJSON::null(), OrgJSON::bool_(false));
    // Strings, keys included, compare by canonical equivalence.
    EXPECT_EQ(OrgJSON::string("caf\xC3\xA9"), OrgJSON::string("cafe\xCC\x81"));
    EXPECT_EQ(OrgJSON::object({{"caf\xC3\xA9", OrgJSON::int_(1)}}), OrgJSON::object({{"cafe\xCC\x81", OrgJSON::int_(1)}}));
    // The keys match by equivalence but the values are 1 and 2, which shows that matching keys
    // alone do not make objects equal.
    EXPECT_NE(OrgJSON::object({{"caf\xC3\xA9", OrgJSON::int_(1)}}), OrgJSON::object({{"cafe\xCC\x81", OrgJSON::int_(2)}}));
}

TEST(OrgJSONTest, NestedValuesReadToAnyDepthTheirTextAllows) {
    const OrgJSON value = OrgJSON::fromText(R"({"list":[{"a":[1,{"b":"c"}]},{"d":2.5}]})");
    // This reference points into value, which therefore has to stay alive for the checks below.
    const auto& list = *value.find("list")->arrayValue();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(*list[0].find("a")->arrayValue()->at(1).find("b")->stringValue(), "c");
    EXPECT_EQ(list[1].find("d")->doubleValue(), 2.5);
    EXPECT_EQ(value.find("missing"), nullptr);
    // Looking up a key in something that is not an object gives null, the same answer as for a
    // missing key.
    EXPECT_EQ(OrgJSON::int_(1).find("list"), nullptr);
}

TEST(OrgJSONTest, TextReadBackAfterWritingIsEqual) {
    const std::vector<std::string> texts{
        R"({"a":[1,2.0,-0.0,1e300,5e-324,0.1,"x\"\\\n\t\u0001é",true,false,null],"b":{},"c":[]})",
        "18446744073709551615",
        "-9223372036854775808",
        R"(["\u2028", "😀", "\ud83d\ude00"])",
    };
    for (const auto& text : texts) {
        const OrgJSON value = OrgJSON::fromText(text);
        const std::string written = value.toText();
        // Compares values rather than text, since the writer may choose another spelling or key
        // order than the input had.
        EXPECT_EQ(OrgJSON::fromText(written), value) << text << " -> " << written;
    }
    // The ".0" has to be written: "2" would read back as an integer, which is unequal to the
    // double 2.0.
    EXPECT_EQ(OrgJSON::double_(2.0).toText(), "2.0");
    EXPECT_EQ(OrgJSON::double_(-0.0).toText(), "-0.0");
    EXPECT_EQ(OrgJSON::fromText(OrgJSON::double_(2.0).toText()).kind(), Kind::double_);
    EXPECT_EQ(OrgJSON::string("a\"b\\c\x01").toText(), R"("a\"b\\c\u0001")");
}

TEST(OrgJSONTest, WritingRepairsBadUTF8AndRefusesNonFiniteNumbers) {
    // The literal is split after \xFF because a hex escape takes in as many hex digits as follow,
    // and "b" is one. The bad byte is written as the three bytes of U+FFFD, so the text is valid
    // but no longer reads back as the original string.
    const std::string written = OrgJSON::string("a\xFF" "b").toText();
    EXPECT_EQ(written, "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(*OrgJSON::fromText(written).stringValue(), "a\xEF\xBF\xBD" "b");
    try {
        (void)OrgJSON::array({OrgJSON::double_(std::numeric_limits<double>::infinity())}).toText();
        // FAIL returns from the test and does not throw, so the handler below sees only errors
        // from the writer. The infinity sits inside an array to show that nested numbers are
        // checked too.
        FAIL() << "an infinite number was written";
    } catch (const OrgError& error) {
        EXPECT_EQ(error.message(), "JSON text cannot hold the number inf");
    }
}

TEST(OrgJSONTest, RepeatedKeyKeepsItsLastValue) {
    EXPECT_EQ(OrgJSON::fromText(R"({"a":1,"a":2})").find("a")->intValue(), 2);
}

TEST(OrgJSONTest, BadTextIsRefusedWithAMalformedTreeError) {
    // The inputs range from empty and cut-off text to trailing content, an invalid byte, a number
    // too large for a double, and a lone surrogate escape.
    for (const char* text : {"", "tru", "{\"a\":}", "[1,", "{} {}", "\"\xFF\"", "[1e400]", "NaN", "'a'",
                             "\"\\ud800\""}) {
        const std::string message = readError(text);
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
        // the message is left open, apart from the overflow case below.
        EXPECT_EQ(message.rfind("JSON text: ", 0), 0u) << text << ": " << message;
    }
    EXPECT_EQ(readError("[1e400]"), "JSON text: number overflow parsing '1e400'");
}

// The limit counts open containers: 1000 nested arrays are read and 1001 are refused.
TEST(OrgJSONTest, TextNestedBeyondTheLimitIsRefusedNotRecursed) {
    const std::size_t limit = OrgJSON::maxTextDepth;
    const std::string atLimit = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_EQ(OrgJSON::fromText(atLimit).kind(), Kind::array);
    const std::string tooDeep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
    EXPECT_EQ(readError(tooDeep), "JSON text: nested deeper than 1000 arrays and objects");
    std::string objects;
    // These objects are never closed, yet the expected message is about depth, so the reader must
    // stop at the limit instead of going on to the end of the input.
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    EXPECT_EQ(readError(objects), "JSON text: nested deeper than 1000 arrays and objects");
}

TEST(OrgJSONTest, DeepValuesBuiltInMemoryCopyCompareWriteAndRelease) {
    constexpr int depth = 200000;
    auto build = [](int leaf) {
        OrgJSON value = OrgJSON::int_(leaf);
        for (int i = 0; i < depth; ++i) {
            // Even steps wrap in an array and odd ones in an object. The last step is 199999, so
            // the outermost container is an object.
            value = (i % 2 == 0) ? OrgJSON::array({value}) : OrgJSON::object({{"k", value}});
        }
        return value;
    };
    const OrgJSON a = build(1);
    const OrgJSON copy = a;  // NOLINT(performance-unnecessary-copy-initialization): a copy is the point
    EXPECT_EQ(copy, a);
    EXPECT_EQ(a, build(1));
    EXPECT_NE(a, build(2));
    const std::string text = a.toText();
    // Half of the 200000 levels are arrays adding 2 bytes each, the other half objects adding 6
    // for {"k":}, and the leaf is 1 byte: 200000 + 600000 + 1 = 800001.
    EXPECT_EQ(text.size(), static_cast<std::size_t>(depth / 2 * 2 + depth / 2 * 6 + 1));
    EXPECT_EQ(a.debugDescription().substr(0, 20), "object([\"k\": array([");
}

TEST(OrgJSONTest, DebugTextNamesTheCaseAndShowsThePayload) {
    struct Case {
        OrgJSON value;
        const char* debug;
    };
    // Doubles keep a fraction in their debug text, so double(2.0) cannot be taken for an integer.
    // The last object is given as b, a and shown as a, b, because members come out in key order.
    const std::vector<Case> cases{
        {OrgJSON::null(), "null"},
        {OrgJSON::int_(3), "int(3)"},
        {OrgJSON::double_(2.5), "double(2.5)"},
        {OrgJSON::double_(2.0), "double(2.0)"},
        {OrgJSON::double_(0.1), "double(0.1)"},
        {OrgJSON::bool_(true), "bool(true)"},
        {OrgJSON::string("abc"), "string(\"abc\")"},
        {OrgJSON::string("a\"b\n"), "string(\"a\\\"b\\n\")"},
        {OrgJSON::array({}), "array([])"},
        {OrgJSON::array({OrgJSON::int_(1), OrgJSON::null()}), "array([int(1), null])"},
        {OrgJSON::object({}), "object([:])"},
        {OrgJSON::object({{"b", OrgJSON::int_(2)}, {"a", OrgJSON::string("x")}}),
         "object([\"a\": string(\"x\"), \"b\": int(2)])"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.debugDescription(), c.debug);
}

TEST(OrgJSONTest, CopiesShareThePayload) {
    const OrgJSON value = OrgJSON::array({OrgJSON::string("x")});
    const OrgJSON copy = value;  // NOLINT(performance-unnecessary-copy-initialization)
    // Compares the addresses of the two arrays, not their contents: a copy must point at the same
    // elements.
    EXPECT_EQ(copy.arrayValue(), value.arrayValue());
}

// An array's elements and an object's members read from text live with the
// rest of the reading; copied out, they are a list like any other, which
// grows and shrinks on any thread after the reading is gone.
TEST(OrgJSONTest, ContainersCopiedOutOfAReadValueGrowOnAnyThread) {
    std::optional<OrgJSON::Array> elements;
    std::optional<OrgJSON::Object> members;
    {
        const OrgJSON value = OrgJSON::fromText(R"({"list":[1,"a string longer than a few bytes",[2]],"z":{"b":1,"a":2}})");
        // Both containers are copied out before the block ends, because value and the pointers its
        // accessors return are gone after it.
        elements = *value.find("list")->arrayValue();
        members = *value.find("z")->objectValue();
    }
    std::string shown;
    std::thread([&] {
        for (int i = 0; i < 100; ++i) elements->push_back(OrgJSON::int_(i));
        // The list had 3 elements and grew to 103. Cutting it back to 3 leaves the ones that were
        // read, after the growth has forced them to move to new storage.
        elements->erase(elements->begin() + 3, elements->end());
        members->insert_or_assign("c", OrgJSON::array(*elements));
        members->insert_or_assign("a", OrgJSON::null());
        shown = OrgJSON::object(*members).toText();
        // Resetting here makes the worker thread release the containers, although another thread
        // read them.
        elements.reset();
        members.reset();
    }).join();
    EXPECT_EQ(shown, R"({"a":null,"b":1,"c":[1,"a string longer than a few bytes",[2]]})");
}

namespace {

// The value's debug text (which tells int from double), or the message of
// the refusal.
std::string readingOf(std::string_view text, OrgJSON (*read)(std::string_view)) {
    try {
        return read(text).debugDescription();
    } catch (const OrgError& error) {
        // The prefix keeps a refusal from being mistaken for a value's debug text when the two
        // readers are compared.
        return "refused: " + error.message();
    }
}

} // namespace

// The one-pass reader and the reference reader it falls back on read every
// text alike: same values, same cases, same messages.
TEST(OrgJSONTest, TheOnePassReaderReadsAsTheReferenceReader) {
    // Gathers edges where two readers could drift apart: integers around the 64-bit limits,
    // malformed numbers, surrogate halves, broken UTF-8, control characters, stray commas and
    // whitespace, and nesting of 999, 1000 and 1001. Only agreement is checked here; the right
    // result for a text belongs in the tests above.
    const std::vector<std::string> texts{
        "0", "-0", "7", "-7", "123456789012345678", "-123456789012345678", "1234567890123456789",
        "9223372036854775807", "-9223372036854775808", "9223372036854775808", "99999999999999999999999",
        "0.5", "-0.0", "1e2", "1E+2", "1e-2", "2.5e-400", "1e400", "1.7976931348623157e308", "0.1", "01", "1.",
        ".5", "-", "+1", "1e", "1e+", "--1", "0x10", "1.5.5",
        "true", "false", "null", "tru", "nul", "True",
        R"("")", R"("abc")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0041\u00e9\u20ac")", R"("\u0000")",
        R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\u12")",
        R"("\x")", "\"\xC3\xA9\xE2\x82\xAC\"", "\"\xFF\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"a\tb\"", "\"a\x01\"",
        "\"a\x7F\"", "\"unclosed", "\"\\",
        "[]", "{}", "[1,2,3]", "[1,]", "[,1]", "[1 2]", R"({"a":1,"b":[true,null]})", R"({"a":1,})", R"({"a"})",
        R"({"a":1,"a":2})", R"({"b":1,"a":2,"c":{"z":[],"y":{}}})", R"({1:2})", R"({"a" : 1 , "b" :2 })",
        " \t\r\n[ 1 , { } ] \n", "[1] x", "[1][2]", "", "   ", "\xEF\xBB\xBF[1]", "[1]\x00", "/*c*/1",
        std::string(999, '[') + std::string(999, ']'), std::string(1000, '[') + std::string(1000, ']'),
        std::string(1001, '[') + std::string(1001, ']'), std::string(1000, '['),
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(readingOf(text, &OrgJSON::fromText), readingOf(text, &voxlet::org::detail::readJSONTextByEvents))
            << text;
    }
}
