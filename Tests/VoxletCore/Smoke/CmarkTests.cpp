#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <map>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string table = "Intro\n\n| Name | Size |\n|------|-----:|\n| tiny | 1 |\n| base | 2 |\n";

struct Parsed {
    std::map<std::string, int> nodeCounts; // node type name -> how many
    std::string html;
};

Parsed parse(const std::string& markdown, bool withTables) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    cmark_llist* extensions = nullptr;
    if (withTables) {
        cmark_syntax_extension* extension = cmark_find_syntax_extension("table");
        EXPECT_NE(extension, nullptr);
        cmark_parser_attach_syntax_extension(parser, extension);
        extensions = cmark_parser_get_syntax_extensions(parser);
    }
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* document = cmark_parser_finish(parser);

    Parsed parsed;
    cmark_iter* iterator = cmark_iter_new(document);
    for (auto event = cmark_iter_next(iterator); event != CMARK_EVENT_DONE; event = cmark_iter_next(iterator)) {
        if (event == CMARK_EVENT_ENTER) ++parsed.nodeCounts[cmark_node_get_type_string(cmark_iter_get_node(iterator))];
    }
    cmark_iter_free(iterator);
    char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, extensions);
    parsed.html = html;
    std::free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return parsed;
}

} // namespace

TEST(CmarkGfm, tableExtensionTurnsPipesIntoATableTree) {
    const auto parsed = parse(table, true);
    EXPECT_EQ(parsed.nodeCounts.at("table"), 1);
    EXPECT_EQ(parsed.nodeCounts.at("table_header"), 1); // the header row has a type of its own
    EXPECT_EQ(parsed.nodeCounts.at("table_row"), 2);
    EXPECT_EQ(parsed.nodeCounts.at("table_cell"), 6);
    EXPECT_THAT(parsed.html, HasSubstr("<table>"));
    EXPECT_THAT(parsed.html, HasSubstr("<td align=\"right\">1</td>"));
}

TEST(CmarkGfm, withoutTheExtensionATableStaysAParagraph) {
    const auto parsed = parse(table, false);
    EXPECT_EQ(parsed.nodeCounts.count("table"), 0u);
    EXPECT_EQ(parsed.nodeCounts.at("paragraph"), 2);
    EXPECT_THAT(parsed.html, Not(HasSubstr("<table>")));
}
