#pragma once

// The entry points of the Org parser: Org text to the typed tree, or to its
// JSON tree form.

#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/OrgJSON.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::org {

// Org text to the typed tree. With no TODO keywords given, the text's own
// TODO, SEQ_TODO and TYP_TODO lines choose them ("TODO" and "DONE" without
// any). Refusals and too deep nesting throw OrgError; no partial tree is
// ever returned.
OrgDocument parseOrgDocument(std::string_view text,
                             const std::optional<std::vector<std::string>>& todoKeywords = std::nullopt);

// The same parse, each top-level node of the document (the section before the
// first headline, then each top-level headline with its subtree) handed to
// `take` as soon as it is complete: a long text is never held as one tree.
// The nodes are those of parseOrgDocument's children, in order. A refusal
// thrown after some nodes were handed over ends the parse as well.
//
// Radio targets are known only once the whole text has been read. With
// `restart`, the nodes are handed over from the first pass already, and
// when that pass found radio targets, `restart` is called (what was handed
// over must be dropped) and the nodes come again from a second pass that
// links them; a text without radio targets is read once. Without it, a text
// that may hold radio targets ("<<<") is read first by a pass that hands
// over nothing.
void parseOrgDocumentNodes(std::string_view text, const std::function<void(OrgNode&&)>& take,
                           const std::optional<std::vector<std::string>>& todoKeywords = std::nullopt,
                           const std::function<void()>& restart = {});

// parseOrgDocument(text, todoKeywords).toJSON().
OrgJSON parseOrg(std::string_view text, const std::optional<std::vector<std::string>>& todoKeywords = std::nullopt);

} // namespace voxlet::org
