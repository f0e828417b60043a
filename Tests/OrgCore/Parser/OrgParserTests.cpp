// The line tests the parser shares with the rest of the library (the
// renderer escapes what they would read as a headline or a block end).
#include "OrgCore/Parser/detail/OrgParser.hpp"

#include "Base/UTF8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace voxlet::org {
namespace {

// The line as the parser sees it: a window in the middle of a larger
// buffer, so a test that ignores the window's base reads the wrong scalars.
class LineInBuffer {
public:
    explicit LineInBuffer(const std::string& text)
        : source_("*** x\n" + text + "\n#+end_src\n"), buffer_(source_),
          line_{ScalarSlice(&buffer_, 6, buffer_.size() - 6 - 11), true} {}
    const OrgParser::Line& line() const { return line_; }

private:
    std::string source_;
    ScalarText buffer_;
    OrgParser::Line line_;
};

TEST(OrgParserLineTest, HeadlineLevelCountsLeadingStarsFollowedByASpace) {
    struct Case {
        const char* line;
        std::optional<std::size_t> level;
    };
    const Case cases[] = {
        {"* a", 1},         {"*** Title :tag:", 3}, {"** ", 2},
        {"*", std::nullopt}, {"***", std::nullopt},  {"*\ta", std::nullopt},
        {" * a", std::nullopt}, {"*a", std::nullopt}, {"", std::nullopt},
        {"a * b", std::nullopt},
    };
    for (const auto& c : cases) {
        const LineInBuffer line(c.line);
        EXPECT_EQ(OrgParser::headlineLevel(line.line()), c.level) << '"' << c.line << '"';
    }
}

TEST(OrgParserLineTest, BlockEndLineNeedsItsOwnTypeAndOnlyBlanksAround) {
    struct Case {
        const char* line;
        const char32_t* type;
        bool isEnd;
    };
    const Case cases[] = {
        {"#+end_src", U"src", true},
        {"#+END_SRC", U"src", true},
        {"#+End_Src \t ", U"src", true},
        {" \t#+end_src", U"src", true},
        {"#+END_SRC", U"SRC", true},
        {"#+end_quote", U"quote", true},
        {"#+END_SRC x", U"src", false},
        {"#+END_SRCX", U"src", false},
        {"#+end_sr", U"src", false},
        {"#+end_example", U"src", false},
        {"#+begin_src", U"src", false},
        {"#+end src", U"src", false},
        {",#+end_src", U"src", false},
        {"", U"src", false},
    };
    for (const auto& c : cases) {
        const LineInBuffer line(c.line);
        EXPECT_EQ(OrgParser::isBlockEndLine(line.line(), c.type), c.isEnd) << '"' << c.line << '"';
    }
}

} // namespace
} // namespace voxlet::org
