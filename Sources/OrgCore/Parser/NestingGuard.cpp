#include "OrgCore/Parser/detail/NestingGuard.hpp"

#include "OrgCore/Parser/detail/OrgParserSupport.hpp"
#include "OrgCore/Tree/OrgError.hpp"

#include <string>

namespace voxlet::org {

void NestingGuard::refuse(const char* file, int line) const {
    throw OrgError::nestingTooDeep("input nests deeper than " + std::to_string(limit) + " (reached " +
                                   std::to_string(depth_ + 1) + ") [" + detail::sourceIdentifier(file) + ":" +
                                   std::to_string(line) + "]");
}

} // namespace voxlet::org
