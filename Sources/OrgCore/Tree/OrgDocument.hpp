#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrgCore/Tree/OrgNode.hpp"
#include "OrgCore/Tree/OrgSpan.hpp"

namespace voxlet::org {

class OrgJSON;

// A whole Org document, the record of the `document` kind: a section holding
// what precedes the first headline (when anything does), then the top-level
// headlines.
struct OrgDocument {
    std::vector<OrgNode> children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};

    // parseOrgDocument(text, todoKeywords) of OrgCore/Parser/OrgParser.hpp,
    // for callers that start from the type.
    static OrgDocument parsing(std::string_view text,
                               std::optional<std::vector<std::string>> todoKeywords = std::nullopt);

    // The document wrapped as a node of kind document.
    OrgNode root() const;
    // root().walk(): the document node first, then every node in pre-order.
    std::vector<OrgNode> walk() const;
    // The records of every headline (every link) of walk(), in walk order.
    std::vector<OrgHeadline> allHeadlines() const;
    std::vector<OrgLink> allLinks() const;

    // The "document" object of the JSON tree form.
    OrgJSON toJSON() const;
    // The same as toJSON().toText(), written without the OrgJSON.
    std::string toJSONText() const;
    // Reads a node object of kind "document"; throws OrgError::malformedTree.
    static OrgDocument fromJSON(const OrgJSON& json);
    // The same as fromJSON(OrgJSON::fromText(text)), the same tree or the
    // same refusal, read without the OrgJSON when the text allows.
    static OrgDocument fromJSONText(std::string_view text);

    friend bool operator==(const OrgDocument& a, const OrgDocument& b);
};

// Writes the document back as Org text, through its JSON tree form and the
// Org renderer. Throws the renderer's OrgError::malformedTree unchanged.
std::string renderOrg(const OrgDocument& document);

} // namespace voxlet::org
