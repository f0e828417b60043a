#pragma once

// A compact, one-line form of parsed nodes for assertions in the parser's
// tests: type, the fields that differ from their defaults, then children.
//   paragraph[text"a " bold{pb=1}[text"b"] text"c"]

#include "OrgCore/OrgCore.hpp"

#include <string>
#include <vector>

namespace voxlet::org::test {

struct DumpOptions {
    bool spans = false;
};

std::string dump(const OrgNode& node, DumpOptions options = {});
std::string dump(const std::vector<OrgNode>& nodes, DumpOptions options = {});

} // namespace voxlet::org::test
