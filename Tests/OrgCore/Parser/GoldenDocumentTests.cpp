/*
 * Checks whole-document parsing twice: in process through parseOrg, and by starting the built
 * org-parse program from a shell. Results are compared as OrgJSON values rather than raw text.
 * Program runs go through runOrgParse, which stores input and both output streams in a fresh
 * folder and reads them back once the process has ended.
 */
#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Parser/OrgParser.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace voxlet::org::test {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, not an error, which is why the golden
    // test asserts on the text before parsing.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path dataDir() { return voxlet::test::sourceDir() / "Tests/OrgCore/Parser/data"; }

class GoldenDocumentTest : public ::testing::TestWithParam<const char*> {};

// Whole documents against their reviewed JSON tree form.
TEST_P(GoldenDocumentTest, ParsesToTheGoldenTree) {
    const std::string name = GetParam();
    const std::string text = readFile(dataDir() / (name + ".org"));
    const std::string golden = readFile(dataDir() / (name + ".json"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(parseOrg(text), OrgJSON::fromText(golden)) << parseOrg(text).toText();
}

INSTANTIATE_TEST_SUITE_P(Documents, GoldenDocumentTest, ::testing::Values("notes", "markup", "radio"));

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

ToolRun runOrgParse(const std::string& arguments, const std::string& input = "") {
    const auto dir = voxlet::test::freshFolder();
    const auto in = dir / "in.org", out = dir / "out", err = dir / "err";
    // The temporary stream closes at the end of this statement, so the input is on disk before the
    // shell opens it.
    std::ofstream(in, std::ios::binary) << input;
    // Arguments go in unquoted, so callers quote paths themselves.
    const std::string command = "'" + (voxlet::test::buildDir() / "bin/org-parse").string() + "' " + arguments +
                                " < '" + in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
    const int raw = std::system(command.c_str());
    // The raw value is a wait status; -1 marks a run without a normal exit.
    return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
}

TEST(OrgParseToolTest, PrintsTheJsonTreeOfAFileOrStandardInput) {
    const auto fromFile = runOrgParse("'" + (dataDir() / "notes.org").string() + "'");
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(OrgJSON::fromText(fromFile.out), OrgJSON::fromText(readFile(dataDir() / "notes.json")));

    const auto fromInput = runOrgParse("", "* a\n");
    EXPECT_EQ(fromInput.status, 0);
    EXPECT_EQ(OrgJSON::fromText(fromInput.out), parseOrg("* a\n"));
}

TEST(OrgParseToolTest, ARefusalExitsWithStatusOneAndItsMessage) {
    const auto run = runOrgParse("-", "a\r\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    // Searching backwards from position 0 makes this a prefix test, leaving the rest of the
    // message open.
    EXPECT_EQ(run.err.rfind("CR byte in source [OrgCore/", 0), 0u) << run.err;
}

} // namespace
} // namespace voxlet::org::test
