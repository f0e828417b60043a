#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
