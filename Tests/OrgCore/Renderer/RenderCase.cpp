#include "RenderCase.hpp"

#include "OrgCore/Tree/OrgError.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace voxlet::org::test {

std::string renderOutcome(const std::function<std::string(const OrgJSON&)>& render, const OrgJSON& tree) {
    try {
        return render(tree);
    } catch (const OrgError& error) {
        EXPECT_EQ(error.kind(), OrgError::Case::malformedTree) << error.message();
        return "!" + error.message();
    }
}

std::string renderOutcome(const std::function<std::string(const OrgJSON&)>& render, std::string_view json) {
    return renderOutcome(render, OrgJSON::fromText(json));
}

std::string caseName(std::string_view name) {
    std::string out;
    for (const char c : name) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out;
}

} // namespace voxlet::org::test
