#include "OrgParserFuzzTarget.hpp"

#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Parser/OrgParser.hpp"
#include "Base/UTF8.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::org::fuzz {

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "org parser fuzz: %s\n", what);
    std::abort();
}

} // namespace

void parseOne(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto length = static_cast<std::int64_t>(decodeUTF8(text).size());
    try {
        const OrgDocument document = parseOrgDocument(text);
        // Every span lies inside the source and is ordered.
        for (const OrgNode& node : document.walk()) {
            const auto span = node.span();
            if (!span) continue;
            if (span->begin < 0 || span->begin > span->end || span->end > length) fail("span outside the source");
            if (span->contentsBegin && (*span->contentsBegin < span->begin || *span->contentsEnd > span->end ||
                                        *span->contentsBegin > *span->contentsEnd)) {
                fail("contents outside the span");
            }
        }
        // A second parse of the same text gives the same tree.
        if (!(parseOrgDocument(text) == document)) fail("two parses differ");
        // Handed over one top-level node at a time, the parse gives the same
        // nodes, each outliving the parse that made it.
        std::vector<OrgNode> streamed;
        parseOrgDocumentNodes(text, [&streamed](OrgNode&& node) { streamed.push_back(std::move(node)); });
        if (streamed != document.children) fail("the streamed nodes differ from the document's");
        // The tree's JSON text reads back as the same tree (but for spans,
        // which the JSON form never holds).
        const OrgJSON json = document.toJSON();
        const std::string text = json.toText();
        // Written straight to text, the tree gives the same bytes.
        if (document.toJSONText() != text) fail("the tree's text differs from its JSON's text");
        try {
            if (!(OrgDocument::fromJSON(OrgJSON::fromText(text)).toJSON() == json)) {
                fail("the tree reads back as another tree");
            }
            if (!(OrgDocument::fromJSONText(text).toJSON() == json)) {
                fail("the tree reads back as another tree");
            }
        } catch (const OrgError&) {
            fail("the tree does not read back");
        }
    } catch (const OrgError& e) {
        if (e.kind() == OrgError::Case::malformedTree) fail("the parser raised a renderer error");
    }
}

} // namespace voxlet::org::fuzz
