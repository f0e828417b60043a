#pragma once

// The few places where the parser builds tree values whose shape is more
// than plain fields: table flavours and footnote references.

#include "OrgCore/Tree/OrgAffiliated.hpp"
#include "OrgCore/Tree/OrgNode.hpp"

#include <string>
#include <utility>
#include <vector>

namespace voxlet::org::detail {

inline void setFootnoteInline(OrgFootnoteReference& ref, bool isInline) { ref.inline_ = isInline; }

inline OrgTable::Flavour tableElFlavour(std::string value) { return OrgTable::TableElFlavour{std::move(value)}; }
inline OrgTable::Flavour orgTableFlavour(std::vector<OrgTableRow> rows) { return OrgTable::OrgFlavour{std::move(rows)}; }

} // namespace voxlet::org::detail
