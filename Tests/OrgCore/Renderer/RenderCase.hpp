#pragma once

#include "OrgCore/Tree/OrgJSON.hpp"

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace voxlet::org::test {

// One hand-written JSON case: the text it renders as, or "!" followed by the
// message of the malformedTree refusal it must give.
struct RenderCase {
    std::string_view name;
    std::string_view json;
    std::string_view expected;
};

inline std::ostream& operator<<(std::ostream& out, const RenderCase& c) { return out << c.name; }

// The text, or "!" + the refusal's message (any other error is a failure).
std::string renderOutcome(const std::function<std::string(const OrgJSON&)>& render, std::string_view json);
std::string renderOutcome(const std::function<std::string(const OrgJSON&)>& render, const OrgJSON& tree);

// The gtest name of a case: its name with every non-alphanumeric as "_".
std::string caseName(std::string_view name);

} // namespace voxlet::org::test
