#include <gtest/gtest.h>

#include <gumbo.h>

#include <string>
#include <vector>

namespace {

struct Walk {
    std::string text;
    std::vector<std::string> comments;
    int paragraphs = 0;
    int scripts = 0;
};

// Iterative, as deep documents from outside must not exhaust the stack.
Walk walk(const GumboNode* root) {
    Walk result;
    std::vector<const GumboNode*> pending{root};
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
            result.text += node->v.text.text;
            break;
        case GUMBO_NODE_COMMENT:
            result.comments.emplace_back(node->v.text.text);
            break;
        case GUMBO_NODE_ELEMENT: {
            const auto tag = node->v.element.tag;
            if (tag == GUMBO_TAG_P) ++result.paragraphs;
            if (tag == GUMBO_TAG_SCRIPT) {
                ++result.scripts;
                break; // its text is code, not content
            }
            const GumboVector& children = node->v.element.children;
            for (unsigned i = children.length; i-- > 0;) pending.push_back(static_cast<GumboNode*>(children.data[i]));
            break;
        }
        default:
            break;
        }
    }
    return result;
}

} // namespace

TEST(Gumbo, parsesBrokenHtmlIntoElementTextAndCommentNodes) {
    // Unclosed paragraphs and an entity, as pasted HTML often has them.
    const std::string html = "<p>Caf&eacute; <b>open</b><!-- note --><p>Second<script>var x = 1;</script>";
    GumboOutput* output = gumbo_parse(html.c_str());
    ASSERT_NE(output, nullptr);
    const auto result = walk(output->root);
    gumbo_destroy_output(&kGumboDefaultOptions, output);

    EXPECT_EQ(result.text, "Café openSecond");
    ASSERT_EQ(result.comments.size(), 1u);
    EXPECT_EQ(result.comments[0], " note ");
    EXPECT_EQ(result.paragraphs, 2);
    EXPECT_EQ(result.scripts, 1);
}
