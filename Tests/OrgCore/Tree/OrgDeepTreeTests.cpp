// Trees far deeper than the parser builds (JSON trees come from anywhere):
// every operation must work without exhausting the call stack.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "OrgCore/Tree/detail/ASTDecode.hpp"
#include "OrgCore/OrgCore.hpp"

using namespace voxlet::org;

namespace {

constexpr int deep = 100000;

// bold(bold(...(text "x")...)) with postBlank 1 on every bold; the chain runs
// through a list item and a caption every few levels, so the release and the
// comparison must also enter records held by value and affiliated keywords.
OrgNode deepChain(int depth, const std::string& leaf = "x") {
    OrgNode node = OrgText{leaf};
    for (int i = 0; i < depth; ++i) {
        std::vector<OrgNode> inner;
        inner.push_back(std::move(node));
        if (i % 3 == 1) {
            std::vector<OrgItem> items(1);
            items[0].bullet = "-";
            items[0].children = std::move(inner);
            node = OrgList{.children = std::move(items)};
        } else if (i % 3 == 2) {
            std::vector<OrgAffiliated::Caption> captions(1);
            captions[0].long_ = std::move(inner);
            OrgAffiliated affiliated;
            affiliated.entries.push_back({"CAPTION", OrgAffiliated::Value::captions(std::move(captions))});
            node = OrgParagraph{.affiliated = std::move(affiliated)};
        } else {
            node = OrgBold{.children = std::move(inner), .postBlank = 1};
        }
    }
    return node;
}

OrgNode deepBolds(int depth) {
    OrgNode node = OrgText{"x"};
    for (int i = 0; i < depth; ++i) {
        std::vector<OrgNode> inner;
        inner.push_back(std::move(node));
        node = OrgBold{.children = std::move(inner), .postBlank = 1};
    }
    return node;
}

} // namespace

TEST(OrgDeepTreeTest, ReleasingADeepTreeDoesNotRecurse) {
    { OrgNode chain = deepChain(deep); }
    {
        // A record held outside a node releases its deep children too.
        OrgHeadline headline{.children = {deepChain(deep)}};
    }
    {
        // Replacing the last holder by assignment releases the old tree.
        OrgNode node = deepChain(deep);
        node = OrgText{"replaced"};
        EXPECT_EQ(node.asText(), "replaced");
    }
    SUCCEED();
}

TEST(OrgDeepTreeTest, ASharedDeepSubtreeOutlivesOneOfItsHolders) {
    const OrgNode shared = deepBolds(deep);
    { OrgNode holder = OrgParagraph{.children = {shared}}; }
    EXPECT_EQ(plainText(std::vector<OrgNode>{shared}).size(), static_cast<std::size_t>(deep + 1));
}

TEST(OrgDeepTreeTest, DeepTreesCompareWithoutRecursing) {
    const OrgNode a = deepChain(deep);
    const OrgNode b = deepChain(deep);
    const OrgNode c = deepChain(deep, "y");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, deepChain(deep - 1));
}

TEST(OrgDeepTreeTest, WalkAndPlainTextOfADeepTree) {
    const OrgNode node = deepBolds(deep);
    EXPECT_EQ(node.walk().size(), static_cast<std::size_t>(deep + 1));
    const std::string text = plainText(std::vector<OrgNode>{node});
    EXPECT_EQ(text, "x" + std::string(deep, ' '));
}

TEST(OrgDeepTreeTest, ADeepTreeIsWrittenAsJSONAndText) {
    const OrgNode node = deepChain(deep);
    const OrgJSON json = node.toJSON();
    EXPECT_EQ(json, node.toJSON());
    const std::string text = json.toText();
    EXPECT_EQ(text.rfind(R"({"children":[{"affiliated":[{"key":"CAPTION","value":[{"long":[{)", 0), 0u);
    // Written straight to text, without recursion either, the same bytes.
    EXPECT_EQ(node.toJSONText(), text);
    // Text that deep is refused by the text reader, not recursed into.
    try {
        (void)OrgJSON::fromText(text);
        FAIL() << "deep text was read";
    } catch (const OrgError& error) {
        EXPECT_EQ(error.message(), "JSON text: nested deeper than 1000 arrays and objects");
    }
    // And by the tree reader that reads straight from text.
    try {
        (void)OrgNode::fromJSONText(text);
        FAIL() << "deep text was read";
    } catch (const OrgError& error) {
        EXPECT_EQ(error.message(), "JSON text: nested deeper than 1000 arrays and objects");
    }
}

TEST(OrgDeepTreeTest, ReadingADeepValueInMemoryIsRefusedPastTheLimit) {
    auto nested = [](std::size_t depth) {
        OrgJSON value = OrgJSON::object({{"type", OrgJSON::string("text")}, {"value", OrgJSON::string("x")}});
        for (std::size_t i = 0; i < depth; ++i) {
            value = OrgJSON::object({{"type", OrgJSON::string("bold")},
                                     {"children", OrgJSON::array({value})},
                                     {"postBlank", OrgJSON::int_(0)}});
        }
        return value;
    };
    // The limit itself is reachable (and does not exhaust the stack)...
    const OrgNode atLimit = OrgNode::fromJSON(nested(ASTDecode::maxDepth - 1));
    EXPECT_EQ(atLimit.walk().size(), ASTDecode::maxDepth);
    // ...one more level is refused, and so is a 100 000-deep value.
    struct Case {
        std::size_t depth;
        const char* message;  // names the kind met past the limit
    };
    for (const auto& c : {Case{ASTDecode::maxDepth, "text: nested deeper than 1000 nodes"},
                          Case{static_cast<std::size_t>(deep), "bold: nested deeper than 1000 nodes"}}) {
        try {
            (void)OrgNode::fromJSON(nested(c.depth));
            FAIL() << c.depth;
        } catch (const OrgError& error) {
            EXPECT_EQ(error.kind(), OrgError::Case::malformedTree);
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // A refusal leaves the count of open levels as it was: reading works again.
    EXPECT_EQ(OrgNode::fromJSON(nested(10)).walk().size(), 11u);
}

TEST(OrgDeepTreeTest, ThreadsShareAndReleaseOneDeepTree) {
    // Copies held on several threads, read and released at the same time:
    // whichever thread drops the last reference frees the tree.
    OrgNode shared = deepChain(5000);
    const OrgJSON expected = shared.toJSON();
    std::vector<std::thread> threads;
    std::vector<int> results(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([copy = shared, &expected, &result = results[t]]() mutable {
            const bool same = copy.toJSON() == expected && plainText(std::vector<OrgNode>{copy}).size() > 0;
            OrgNode dropped = std::move(copy);
            result = same ? 1 : 2;
        });
    }
    shared = OrgText{"released here or elsewhere"};
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(results, std::vector<int>(8, 1));
}
