#include "VoxletCore/Text/OrgSpeechRenderer.hpp"

#include "OrgCore/Parser/OrgParser.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet {
namespace {

struct Rendered {
    std::string text;
    std::vector<std::string> segments;
};

Rendered render(const std::string& source) {
    TextNormalizer::ProtectedSpeech segments;
    OrgSpeechRenderer renderer(source, segments);
    const org::OrgDocument document = org::parseOrgDocument(source);
    Rendered result{renderer.renderNodes(document.children), {}};
    result.segments = segments.segments;
    return result;
}

struct OrgCase {
    const char* name;
    std::string source;
    std::string expected;
};

TEST(OrgSpeechRendererTests, Blocks) {
    const OrgCase cases[] = {
        {"blank line between paragraphs", "First para.\n\nSecond para.", "First para.\n\nSecond para."},
        {"list right after a paragraph", "Intro\n- one\n- two", "Intro\none.\n\ntwo."},
        {"paragraph over three lines", "one\ntwo\nthree", "one two three"},
        {"headline keeps only its title", "* TODO [#A] Plan the trip :travel:\nBody text", "Plan the trip.\nBody text"},
        {"question title", "* Why not?", "Why not?"},
        {"commented subtree is silent", "* COMMENT Hidden\nsecret\n** Child\nmore\n* Shown", "Shown."},
        {"keywords", "#+TITLE: My Notes\n#+AUTHOR: Ann.\n#+OPTIONS: toc:nil\n#+STARTUP: overview\nText",
         "My Notes.\nAnn.\nText"},
        {"links", "See [[https://x.org][the site]], [[file:notes.txt]] and [[#setup]].",
         "See the site, notes.txt and setup."},
        {"timestamps", "Call <2024-03-05 Tue 09:30>, trip <2024-03-05 Tue>--<2024-03-07 Thu>, diary <%%(diary-float t 4 2)>.",
         "Call 2024-03-05 09:30, trip 2024-03-05 to 2024-03-07, diary ."},
        {"planning line in a paragraph", "Text\nSCHEDULED: <2024-05-01 Wed>\nmore", "Text more"},
        {"planning words without timestamp stay", "Text\nSCHEDULED: someday", "Text SCHEDULED: someday"},
        {"checkbox items", "- [X] done thing\n- [ ] open thing", "done thing.\n\nopen thing."},
        {"ordered items", "1. First\n2) Second", "1. First.\n\n2) Second."},
        {"descriptive item", "- Term :: Meaning\n- Bare :: ", "Term: Meaning."},
        {"blanks after objects are kept", "a *b* [[x][c]] =d= e", "a b c d e"},
        {"table with header and rules", "| Name | Qty |\n|------+-----|\n| Tea  | 2   |\n| Milk | 1   |\n|------+-----|",
         "Name: Tea. Qty: 2.\nName: Milk. Qty: 1."},
        {"header-only table is silent", "| Name | Qty |\n|------+-----|", ""},
        {"silent objects", "H_{2}O and x^{2}, \\alpha, [fn:1] {{{macro}}} <<<radio>>> $a+b$ end",
         "H2O and x2, , end"},
        {"drawers and footnotes are silent", "Text\n:PROPERTIES:\n:ID: 1\n:END:\n\n[fn:1] Note.", "Text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.source).text, c.expected);
    }
}

TEST(OrgSpeechRendererTests, VerbatimBlocksAreProtected) {
    const Rendered block = render("Before\n#+BEGIN_SRC python\nx  =  1\n#+END_SRC\n: fixed  width\n#+BEGIN_EXAMPLE\nex\n#+END_EXAMPLE");
    ASSERT_EQ(block.segments.size(), 3u);
    EXPECT_EQ(block.segments[0], "x  =  1\n");
    EXPECT_EQ(block.segments[1], "fixed  width");
    EXPECT_EQ(block.text, "Before\n\xEE\x80\x80" "0\xEE\x80\x81\n\xEE\x80\x80" "1\xEE\x80\x81\n\xEE\x80\x80" "2\xEE\x80\x81");
    // An item whose only child is a source block gets no full stop.
    const Rendered item = render("- item\n  #+BEGIN_SRC sh\n  ls\n  #+END_SRC");
    EXPECT_EQ(item.text, "item.\n\n\xEE\x80\x80" "0\xEE\x80\x81");
}

// Lists, tables and literal blocks have no span of their own: the blank
// lines counted after the block before them say whether a pause comes first.
TEST(OrgSpeechRendererTests, BlankLinesBeforeBlocksWithoutSpansArePauses) {
    const std::string source = "\xEE\x80\x80" "0\xEE\x80\x81";
    const OrgCase cases[] = {
        {"list after a blank line", "Intro\n\n- one\n- two", "Intro\n\none.\n\ntwo."},
        {"list after two blank lines", "Intro\n\n\n1. one", "Intro\n\n1. one."},
        {"source block after a blank line", "Before\n\n#+begin_src sh\nls\n#+end_src\nAfter",
         "Before\n\n" + source + "\nAfter"},
        {"example block after a blank line", "Before\n\n#+begin_example\nex\n#+end_example", "Before\n\n" + source},
        {"fixed-width area after a blank line", "Before\n\n: fixed", "Before\n\n" + source},
        {"table after a blank line", "Before\n\n| Tea | 2 |", "Before\n\nTea, 2."},
        {"list after a blank line under a headline", "* Head\nIntro\n\n- one", "Head.\nIntro\n\none."},
        {"list after a list", "- one\n\n\n1. two", "one.\n\n1. two."},
        {"source block right after a paragraph", "Before\n#+begin_src sh\nls\n#+end_src", "Before\n" + source},
        {"list after a silent block and a blank line", "Intro\n# note\n\n- one", "Intro\n\none."},
        {"list right after a silent block", "Intro\n\n# note\n- one", "Intro\none."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.source).text, c.expected);
    }
}

TEST(OrgSpeechRendererTests, HelpersAndLineNumbers) {
    EXPECT_EQ(OrgSpeechRenderer::punctuatedBlock("a\n\nb?\n\n\xEE\x80\x80" "0\xEE\x80\x81\n\n"), "a.\n\nb?\n\n\xEE\x80\x80" "0\xEE\x80\x81\n\n");
    EXPECT_EQ(OrgSpeechRenderer::normalizedLinkPath("file:#x"), "x");
    TextNormalizer::ProtectedSpeech segments;
    const OrgSpeechRenderer renderer("a\n\xC3\xA9\nc", segments);
    EXPECT_EQ(renderer.lineNumber(0), 1);
    EXPECT_EQ(renderer.lineNumber(2), 2);
    EXPECT_EQ(renderer.lineNumber(4), 3);
    EXPECT_EQ(renderer.lineNumber(400), 3);
}

// The parser bounds nesting, but a tree may come from elsewhere: the walk
// keeps its own stack, so depth costs heap, not call stack.
TEST(OrgSpeechRendererTests, DeepTreesDoNotRecurse) {
    org::OrgNode node = org::OrgBold{{org::OrgNode(org::OrgText{"deep", {}})}, 0, {}};
    for (int i = 0; i < 200000; ++i) node = org::OrgItalic{{node}, 0, {}};
    org::OrgNode paragraph = org::OrgParagraph{{node}, 0, {}, {}};
    TextNormalizer::ProtectedSpeech segments;
    OrgSpeechRenderer renderer("deep", segments);
    EXPECT_EQ(renderer.renderNodes({paragraph}), "deep");
}

} // namespace
} // namespace voxlet
