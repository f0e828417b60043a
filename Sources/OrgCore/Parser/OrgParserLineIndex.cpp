#include "OrgCore/Parser/detail/OrgParserLineIndex.hpp"

#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgParserSupport.hpp"

namespace voxlet::org {

using namespace detail;

namespace {

// The lower-cased name of a line ending in "\end{NAME}" (trailing blanks dropped).
std::optional<std::u32string> latexEndName(const ScalarSlice& t) {
    const std::size_t e = trimmedEnd(t);
    if (e == 0 || t[e - 1] != U'}') return std::nullopt;
    std::size_t n = e - 1;
    while (n > 0 && t[n - 1] != U'{' && t[n - 1] != U'}') --n;
    if (n < 5 || !matchesFolded(t, n - 5, U"\\end{")) return std::nullopt;
    return asciiLowered(t.slice(n, e - 1).scalars());
}

} // namespace

OrgParser::LineIndex::LineIndex(const std::vector<Line>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const ScalarSlice& t = line.text;
        if (t.empty()) continue;
        // Each of these lines opens, after its blanks, with "*", "#" or ":",
        // or ends with "}": most lines are none of them.
        const char32_t lead = t.at(skipBlanks(t, 0));
        if (t[0] == U'*' && OrgParser::headlineLevel(line)) headlines.push_back(i);
        if (lead == U'#') {
            if (OrgParser::isDynamicBlockEndLine(line)) dynamicEnds.push_back(i);
            if (auto type = OrgParser::blockEndType(line)) blockEnds[*type].push_back(i);
        }
        if (lead == U':' && OrgParser::isDrawerEndLine(line)) drawerEnds.push_back(i);
        if (auto name = latexEndName(t)) latexEnds[*name].push_back(i);
    }
}

} // namespace voxlet::org
