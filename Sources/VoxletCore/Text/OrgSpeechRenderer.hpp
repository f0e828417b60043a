#pragma once

#include "VoxletCore/Export.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/OrgNode.hpp"
#include "OrgCore/Tree/OrgTimestamp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// Speaks an Org tree: headline titles and paragraphs as sentences, list items
// and table rows as short sentences, code and examples verbatim (through the
// protected segments), metadata silent. Blank source lines between blocks
// become paragraph breaks. The walk keeps its own stack, so a tree of any
// depth is spoken without deep recursion. Never fails.
class VOXLET_CORE_EXPORT OrgSpeechRenderer {
public:
    // `source` is the very text the tree was parsed from; the renderer adds
    // the pieces it keeps verbatim to `segments`.
    OrgSpeechRenderer(std::string_view source, TextNormalizer::ProtectedSpeech& segments);

    std::string renderNodes(const std::vector<org::OrgNode>& nodes);
    // The same one top-level node at a time, as a streaming parse hands
    // them over: each adds its speech to the reading, which `takeReading`
    // gives back.
    void addNode(const org::OrgNode& node);
    std::string takeReading();
    std::string renderBlock(const org::OrgNode& node);
    std::string renderInlineNode(const org::OrgNode& node);

    // 1 plus the line feeds among the first `offset` scalars of the source.
    std::int64_t lineNumber(std::int64_t scalarOffset) const;

    // Each paragraph (piece between "\n\n") that does not begin with a
    // placeholder gets a full stop unless it ends in . ! ? : ; or ,.
    static std::string punctuatedBlock(std::string_view text);
    // The same onto the end of `out`.
    static void appendPunctuatedBlock(std::string& out, std::string_view text);
    // The path without a leading "file:", then without a leading "#".
    static std::string normalizedLinkPath(std::string_view path);
    // "2024-03-05 09:30", "2024-03-05 to 2024-03-07"; "" without a start.
    static std::string timestampText(const org::OrgTimestamp& timestamp);

    struct Frame;

private:
    enum class Mode { block, inlineNode };

    std::string evaluate(const org::OrgNode& node, Mode mode);
    Frame makeFrame(const org::OrgNode& node, Mode mode) const;
    std::string finish(Frame& frame);
    std::string finishBlock(Frame& frame);
    std::string finishInline(Frame& frame);
    std::string finishInlineObject(Frame& frame);
    // One rendered block with what tells whether a blank line stood above
    // it: its span in the source or, for a node without one (lists, tables,
    // literal blocks), the blank lines the parser counted after the node
    // directly before it.
    struct Part {
        std::string text;
        std::optional<org::OrgSpan> span;
        std::int64_t blanksAbove = 0;
    };
    // The trimmed, non-empty rendering of `nodes[index]` added to `parts`.
    static void addPart(std::vector<Part>& parts, std::string_view rendering, const std::vector<org::OrgNode>& nodes,
                        std::size_t index, std::int64_t blanksAboveFirst);
    // Trimmed, non-empty renderings joined by "\n" or, after a blank source
    // line, by "\n\n".
    std::string joinBlocks(const std::vector<Part>& parts) const;
    std::string_view separatorBefore(const std::optional<org::OrgSpan>& span, std::int64_t blanksAbove) const;

    std::vector<bool> blankLines_;  // per source line: empty after trimming spaces and tabs
    std::vector<std::int64_t> lineFeedOffsets_;  // scalar offsets of every "\n"
    std::int64_t scalarCount_ = 0;
    TextNormalizer::ProtectedSpeech& segments_;
    // The reading built by addNode, and the blank lines after the last node.
    std::string reading_;
    bool readingHasBlocks_ = false;
    std::int64_t blanksAfterLastNode_ = 0;
};

} // namespace voxlet
