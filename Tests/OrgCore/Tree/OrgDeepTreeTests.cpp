// Trees far deeper than the parser builds (JSON trees come from anywhere):
// every operation must work without exhausting the call stack.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrgCore/OrgRecords.hpp"

using namespace voxlet::org;

namespace {

constexpr int deep = 100000;

// bold(bold(...(text "x")...)) with postBlank 1 on every bold; the chain runs
// through a list item and a caption every few levels, so the release and the
// comparison must also enter records held by value and affiliated keywords.
OrgNode deepChain(int depth, const std::string& leaf = "x") {
    OrgNode node = OrgText{leaf};
    for (int i = 0; i < depth; ++i) {
        if (i % 3 == 1) {
            node = OrgList{.children = {OrgItem{.bullet = "-", .children = {node}}}};
        } else if (i % 3 == 2) {
            node = OrgParagraph{.affiliated = OrgAffiliated{
                                    {{"CAPTION", OrgAffiliated::Value::captions({{{node}, std::nullopt}})}}}};
        } else {
            node = OrgBold{.children = {node}, .postBlank = 1};
        }
    }
    return node;
}

OrgNode deepBolds(int depth) {
    OrgNode node = OrgText{"x"};
    for (int i = 0; i < depth; ++i) node = OrgBold{.children = {node}, .postBlank = 1};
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
