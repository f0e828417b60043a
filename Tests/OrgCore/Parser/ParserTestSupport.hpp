#pragma once

#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Parser/OrgParser.hpp"
#include "OrgTreeDump.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace voxlet::org::test {

// The document's children in the compact form, or "error: " and the message.
inline std::string parsed(const std::string& text, DumpOptions options = {},
                          const std::optional<std::vector<std::string>>& todo = std::nullopt) {
    try {
        return dump(parseOrgDocument(text, todo).children, options);
    } catch (const OrgError& e) {
        // Without the location suffix " [file:line]", which names a line of code.
        std::string m = e.what();
        const auto at = m.rfind(" [OrgCore/");
        return "error: " + (at == std::string::npos ? m : m.substr(0, at));
    }
}

// The refusal text without its location suffix " [file:line]".
inline std::string refusal(const std::string& text) {
    try {
        (void)parseOrgDocument(text);
    } catch (const OrgError& e) {
        std::string m = e.what();
        const auto at = m.rfind(" [");
        return at == std::string::npos ? m : m.substr(0, at);
    }
    return "no refusal";
}

struct ParseCase {
    const char* name;
    std::string text;
    std::string expected;
};

inline std::string caseName(const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; }

// The objects of a one-paragraph document, without the paragraph around them.
std::string objects(const std::string& text);

// Table tests: instantiate with cases whose text is a whole document
// (DocumentCase) or the text of one paragraph (ObjectCase).
class DocumentCase : public ::testing::TestWithParam<ParseCase> {};
class ObjectCase : public ::testing::TestWithParam<ParseCase> {};

} // namespace voxlet::org::test
