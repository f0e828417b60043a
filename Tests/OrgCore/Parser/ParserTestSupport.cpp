/*
 * Strips the paragraph wrapper from a dumped one-paragraph document and defines the shared bodies
 * of the two table-driven suites.
 */
#include "ParserTestSupport.hpp"

namespace voxlet::org::test {

std::string objects(const std::string& text) {
    std::string s = parsed(text + "\n");
    const std::string head = "section[paragraph[";
    if (s.rfind(head, 0) != 0) return s;
    // The 2 stands for the closing brackets of paragraph and section.
    s = s.substr(head.size(), s.size() - head.size() - 2);
    const std::string tail = " \"\\n\"";
    if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0) {
        s.erase(s.size() - tail.size());
    } else if (s.size() >= 3 && s.compare(s.size() - 3, 3, "\\n\"") == 0) {
        // Removes two characters but keeps the closing quote: "a\n" becomes "a".
        s.erase(s.size() - 3, 2);
    }
    return s;
}

TEST_P(DocumentCase, Parses) { EXPECT_EQ(parsed(GetParam().text), GetParam().expected); }
TEST_P(ObjectCase, Parses) { EXPECT_EQ(objects(GetParam().text), GetParam().expected); }

} // namespace voxlet::org::test
