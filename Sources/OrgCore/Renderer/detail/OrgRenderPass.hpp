#pragma once

// One render: the output buffer, the nesting depth and the writers of every
// node kind. The public entries of OrgCore/Renderer/OrgRenderer.hpp each run
// one pass.

#include "OrgCore/Tree/OrgJSON.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace voxlet::org {

// The blanks before an item's bullet, or the prefix before a block's
// delimiter lines inside an item: a caller's text, then a run of spaces
// (kept as a number, so a deep list never builds its indentation twice).
struct OrgLinePrefix {
    std::string_view base;
    std::size_t spaces = 0;
};

class OrgRenderPass {
public:
    std::string take() { return std::move(text_); }

    // MARK: Output. Every write goes through these; none lets the text (plus
    // the table cells held aside) pass the output limit.
    void append(std::string_view text);
    void append(char c);
    void repeat(char c, std::int64_t times);
    void appendPrefix(const OrgLinePrefix& prefix);
    std::size_t size() const { return text_.size(); }
    // Cuts the text back to `size` bytes and returns what was cut.
    std::string cut(std::size_t size);
    void truncate(std::size_t size) { text_.resize(size); }
    std::string_view view() const { return text_; }
    // Bytes of cell text held outside the buffer until their table is
    // written; they count towards the limit.
    void holdAside(std::size_t bytes) { heldAside_ += bytes; }
    void releaseAside(std::size_t bytes) { heldAside_ -= bytes; }

    // MARK: Nesting. Entered before a node's members are read; fails with
    // the node's type once the depth passes the limit.
    class Level {
    public:
        Level(OrgRenderPass& pass, std::string_view type);
        ~Level() { --pass_.depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        OrgRenderPass& pass_;
    };

    // MARK: Document and elements.
    void renderDocument(const OrgJSON& root);
    void renderElement(const OrgJSON& node);
    void renderElements(const OrgJSON::Array& nodes);
    void renderHeadline(const OrgJSON& node);
    void renderGreaterBlock(const OrgJSON& node, std::string_view kind, const OrgLinePrefix& prefix);
    void renderLiteralBlock(const OrgJSON& node, std::string_view type, const OrgLinePrefix& prefix);
    void renderAffiliated(const OrgJSON& node, std::string_view context);
    void renderPlanning(const OrgJSON& node);
    void renderClock(const OrgJSON& node);

    // MARK: Objects.
    void renderObjects(const OrgJSON::Array& objects);
    void renderObject(const OrgJSON& node);
    void renderLink(const OrgJSON& node);
    void renderFootnoteReference(const OrgJSON& node);
    void renderScriptBody(const OrgJSON& node, std::string_view context);
    void renderTimestamp(const OrgJSON& node);
    void renderDate(const OrgJSON& date);
    // Writes `lead` and the time when the date has one; false when not.
    bool renderTimeOrNil(const OrgJSON& date, std::string_view lead);
    void renderRepeaterAndDelay(const OrgJSON& timestamp);

    // MARK: Lists and tables.
    void renderList(const OrgJSON& node, const OrgLinePrefix& itemIndent);
    void renderItem(const OrgJSON& node, const OrgLinePrefix& indent);
    void renderTable(const OrgJSON& node);
    void renderTblfm(const OrgJSON& node, std::string_view context);

private:
    [[noreturn]] static void exceedsLimit();
    void makeRoom(std::size_t bytes) const {
        if (bytes > limitLeft()) exceedsLimit();
    }
    std::size_t limitLeft() const;

    void renderElementText(const OrgJSON& node, const std::string& type);
    void renderObjectText(const OrgJSON& node, const std::string& type);

    std::string text_;
    std::size_t heldAside_ = 0;
    std::size_t depth_ = 0;
};

} // namespace voxlet::org
