/*
 * Builds the text of one render pass in a single string while bounding its total size and the
 * nesting depth. Counted runs of characters are compared with limitLeft before they are written,
 * and crossing either bound throws an OrgError. renderDocument starts the walk: it checks the
 * root's type, opens the first Level and hands the children to renderElements.
 */
#include "OrgCore/Renderer/detail/OrgRenderPass.hpp"

#include "OrgCore/Renderer/OrgRenderer.hpp"
#include "OrgCore/Tree/OrgError.hpp"

namespace voxlet::org {

void OrgRenderPass::exceedsLimit() { throw OrgError::malformedTree("document: rendered text exceeds 256 MiB"); }

// Text counted in heldAside_ uses up the limit although it is not in text_. The early 0 keeps the
// unsigned subtraction from wrapping.
std::size_t OrgRenderPass::limitLeft() const {
    const std::size_t used = text_.size() + heldAside_;
    return used >= OrgRenderer::maxOutputBytes ? 0 : OrgRenderer::maxOutputBytes - used;
}

void OrgRenderPass::append(std::string_view text) {
    makeRoom(text.size());
    text_.append(text);
}

void OrgRenderPass::append(char c) {
    makeRoom(1);
    text_.push_back(c);
}

// Counts come from the tree and may be anything up to 2^63 - 1: the limit is
// checked before a single byte is written.
void OrgRenderPass::repeat(char c, std::int64_t times) {
    if (times <= 0) return;
    if (static_cast<std::uint64_t>(times) > limitLeft()) exceedsLimit();
    text_.append(static_cast<std::size_t>(times), c);
}

void OrgRenderPass::appendPrefix(const OrgLinePrefix& prefix) {
    append(prefix.base);
    if (prefix.spaces > limitLeft()) exceedsLimit();
    text_.append(prefix.spaces, ' ');
}

std::string OrgRenderPass::cut(std::size_t size) {
    std::string tail = text_.substr(size);
    text_.resize(size);
    return tail;
}

// The test comes before the increment because a constructor that throws gets no destructor call to
// undo it.
OrgRenderPass::Level::Level(OrgRenderPass& pass, std::string_view type) : pass_(pass) {
    if (pass_.depth_ >= OrgRenderer::maxNesting) {
        std::string message(type);
        message.append(": nesting deeper than 512");
        throw OrgError::malformedTree(std::move(message));
    }
    ++pass_.depth_;
}

void OrgRenderPass::renderDocument(const OrgJSON& root) {
    const std::string& type = OrgRenderer::nodeType(root);
    if (type != "document") {
        throw OrgError::malformedTree("root node is '" + type + "', expected 'document'");
    }
    const Level level(*this, type);
    renderElements(OrgRenderer::array(root, "document", "children"));
    repeat('\n', OrgRenderer::count(root, "document", "postBlank"));
}

} // namespace voxlet::org
