#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Parser/OrgParser.hpp"
#include "Support/TestEnvironment.hpp"

using namespace voxlet::org;

namespace {

// The tree the parser makes, written as JSON text and read back.
void expectReadsBack(const std::string& org, const std::string& what) {
    const OrgDocument parsed = parseOrgDocument(org);
    const std::string text = parsed.toJSON().toText();
    OrgDocument read;
    try {
        read = OrgDocument::fromJSON(OrgJSON::fromText(text));
    } catch (const OrgError& error) {
        ADD_FAILURE() << what << ": " << error.message();
        return;
    }
    // The JSON form holds everything but spans, which a read tree never has.
    EXPECT_TRUE(read.toJSON() == parsed.toJSON()) << what;
    EXPECT_EQ(read.toJSON().toText(), text) << what;
    EXPECT_EQ(read.children.size(), parsed.children.size()) << what;
    // Read straight from the text, without the OrgJSON, the same tree.
    EXPECT_TRUE(OrgDocument::fromJSONText(text).toJSON() == parsed.toJSON()) << what;
}

// Counts have no cap of their own in the parser, so the reader takes any a
// tree can hold: blank lines after a paragraph, stars of a headline, blanks
// after an object, list indentation.
TEST(OrgTreeReaderTest, ParserOutputReadsBack) {
    const struct {
        const char* what;
        std::string org;
    } cases[] = {
        {"a paragraph and 10 001 blank lines", "text\n" + std::string(10001, '\n')},
        {"a headline of 10 001 stars", std::string(10001, '*') + " title\n"},
        {"a headline of 10 001 stars under another", "* a\n" + std::string(10001, '*') + " b\nbody\n"},
        {"an object and 10 001 spaces", "*bold*" + std::string(10001, ' ') + "after\n"},
        {"a list item after 10 001 blank lines", "- a\n" + std::string(10001, '\n') + "- b\n"},
        {"an empty document", ""},
        {"radio links", "<<<my target>>> and\n\nmy  target, My\tTarget\n"},
    };
    for (const auto& c : cases) expectReadsBack(c.org, c.what);

    const auto data = voxlet::test::sourceDir() / "Tests/OrgCore/Parser/data";
    std::size_t documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().extension() != ".org") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        expectReadsBack(std::string(std::istreambuf_iterator<char>(in), {}), entry.path().filename().string());
        ++documents;
    }
    EXPECT_GT(documents, 0u) << "the golden documents are missing";
}

} // namespace

// Reading straight from text reads what it can itself and leaves the rest to
// the reader through OrgJSON: either way the tree, or the refusal and its
// message, is the one the OrgJSON route gives.
TEST(OrgTreeReaderTest, ReadingStraightFromTextGivesWhatTheOrgJSONRouteGives) {
    auto deepBold = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += R"({"children":[)";
        text += R"({"type":"text","value":"x"})";
        for (int i = 0; i < depth; ++i) text += R"(],"postBlank":0,"type":"bold"})";
        return text;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a paragraph", R"({"children":[{"children":[{"type":"text","value":"a"}],"postBlank":1,"type":"paragraph"}],"postBlank":0,"type":"document"})"},
        {"blanks between tokens", " {\"children\" : [ ] ,\n\"postBlank\":0,\t\"type\":\"document\"} \r\n"},
        {"escapes", R"({"type":"text","value":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00"})"},
        {"non-ASCII text", "{\"type\":\"text\",\"value\":\"\xc3\xa9t\xc3\xa9\"}"},
        {"ill-formed UTF-8", "{\"type\":\"text\",\"value\":\"\xc3\"}"},
        {"a lone surrogate escape", R"({"type":"text","value":"\udc00"})"},
        {"members in another order", R"({"value":"a","type":"text"})"},
        {"a key the record does not know", R"({"type":"text","value":"a","extra":[1,{"x":2}]})"},
        {"a repeated key", R"({"type":"text","value":"a","value":"b"})"},
        {"a repeated type", R"({"type":"text","type":"bold","value":"a"})"},
        {"an escaped key", R"({"typ\u0065":"text","value":"a"})"},
        {"no type", R"({"value":"a"})"},
        {"an unknown type", R"({"type":"nothing","value":"a"})"},
        {"a wrong type for a field", R"({"type":"text","value":1})"},
        {"a missing field", R"({"type":"text"})"},
        {"a double for a count", R"({"children":[],"postBlank":1.0,"type":"bold"})"},
        {"a count out of range", R"({"children":[],"postBlank":-1,"type":"bold"})"},
        {"a huge count", R"({"children":[],"postBlank":12345678901234567890,"type":"bold"})"},
        {"null children", R"({"children":null,"postBlank":0,"type":"bold"})"},
        {"a headline", R"({"children":[],"commented":false,"level":1,"postBlank":0,"preBlank":0,"priority":null,"tags":["a","b"],"title":[{"type":"text","value":"T"}],"todo":"TODO","trueLevel":1,"type":"headline"})"},
        {"an org table", R"({"children":[],"postBlank":0,"tblfm":null,"type":"table"})"},
        {"a table.el table", R"({"postBlank":0,"tblfm":null,"type":"table","value":"+-+"})"},
        {"a table of both flavours", R"({"children":[],"postBlank":0,"tblfm":null,"type":"table","value":"+-+"})"},
        {"affiliated keywords", R"({"affiliated":[{"key":"NAME","value":"n"},{"key":"CAPTION","value":[{"long":[{"type":"text","value":"c"}],"short":null}]}],"children":[],"postBlank":0,"type":"paragraph"})"},
        {"a fault at the end", R"({"children":[{"type":"text","value":"a"}],"postBlank":0,"type":"document"}x)"},
        {"unclosed", R"({"children":[{"type":"text","value":"a"}])"},
        {"a byte order mark", "\xef\xbb\xbf{\"type\":\"text\",\"value\":\"a\"}"},
        {"not an object", R"([1,2])"},
        {"bold near the depth limit", deepBold(498)},
        {"bold past the depth limit", deepBold(500)},
    };
    for (const auto& c : cases) {
        std::string expected;
        try {
            expected = OrgNode::fromJSON(OrgJSON::fromText(c.text)).toJSON().toText();
        } catch (const OrgError& error) {
            expected = "refused: " + error.message();
        }
        std::string direct;
        try {
            direct = OrgNode::fromJSONText(c.text).toJSON().toText();
        } catch (const OrgError& error) {
            direct = "refused: " + error.message();
        }
        EXPECT_EQ(direct, expected) << c.what;
    }
}

// A read tree's nodes, and the parts of a JSON value read from text, are
// kept alive by whoever holds them: each may outlive what it was read into
// and be released on another thread, whichever route read it.
TEST(OrgTreeReaderTest, ReadNodesAndValuesOutliveWhatTheyWereReadIntoOnAnyThread) {
    const std::string text = parseOrgDocument("* a *b* [[c][d]]\n- e =f=\n\n| g | h |\n").toJSON().toText();
    const struct {
        const char* what;
        OrgDocument (*read)(const std::string& text);
    } routes[] = {
        {"straight from text", [](const std::string& t) { return OrgDocument::fromJSONText(t); }},
        {"through OrgJSON", [](const std::string& t) { return OrgDocument::fromJSON(OrgJSON::fromText(t)); }},
    };
    for (const auto& route : routes) {
        std::vector<OrgNode> kept;
        kept = route.read(text).root().walk();
        std::string texts;
        std::thread([&texts, nodes = std::move(kept)]() mutable {
            for (const OrgNode& node : nodes) {
                if (const auto value = node.asText()) texts += *value + "|";
            }
            nodes.clear();
        }).join();
        EXPECT_EQ(texts, "a |b|d|e |\n|g|h|") << route.what;
    }
    std::optional<OrgJSON> children;
    {
        const OrgJSON value = OrgJSON::fromText(text);
        children = *value.find("children");
    }
    std::string shown;
    std::thread([&shown, value = std::move(*children)]() mutable {
        shown = value.toText().substr(0, 12);
        value = OrgJSON();
    }).join();
    EXPECT_EQ(shown, R"([{"children")");
}
