/*
 * Turns the JSON form of an Org tree into Org text and holds the typed readers that check the
 * tree's members. Each text entry creates a fresh OrgRenderPass, lets it write into its own buffer
 * and then takes that buffer as the result. The readers keep no state: they look a member up,
 * check its form, and either hand back the value or throw a malformedTree error that names the
 * context and the key. Pointers and references they return lead into the caller's tree, so the
 * tree must stay alive and unchanged while they are in use.
 */
#include "OrgCore/Renderer/OrgRenderer.hpp"

#include "OrgCore/Renderer/detail/OrgRenderPass.hpp"
#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/OrgError.hpp"

#include <utility>

namespace voxlet::org {

namespace {

// Gives the message the form "context: fault"; the 2 in the reserve is for the ": " between them.
// Because it never returns, a reader can dereference its pointer right after the null check that
// calls this.
[[noreturn]] void fail(std::string_view context, std::string_view fault) {
    std::string message;
    message.reserve(context.size() + 2 + fault.size());
    message.append(context).append(": ").append(fault);
    throw OrgError::malformedTree(std::move(message));
}

// The key is spliced between two fixed pieces. With context "table", before "missing or non-array
// '", key "rows" and after "'", the message reads "table: missing or non-array 'rows'".
[[noreturn]] void failKey(std::string_view context, std::string_view before, std::string_view key,
                          std::string_view after) {
    std::string fault(before);
    fault.append(key).append(after);
    fail(context, fault);
}

// Separates three cases: an absent key throws, a null value gives nullptr, and anything else gives
// a pointer to the value. Callers can therefore take nullptr to mean an explicit null, and still
// have to check the type of a value that is not null.
const OrgJSON* presentOrNull(const OrgJSON& node, std::string_view context, std::string_view key) {
    const auto& members = OrgRenderer::fields(node, context);
    const auto it = members.find(key);
    if (it == members.end()) failKey(context, "missing '", key, "' (null is legal, absent is not)");
    return it->second.isNull() ? nullptr : &it->second;
}

// One pass per entry: the text comes back whole or not at all.
template <class Render>
std::string rendered(Render&& render) {
    // The pass is local, so when the render throws, its partial text is destroyed with it and
    // take() is never reached.
    OrgRenderPass pass;
    render(pass);
    return pass.take();
}

} // namespace

std::string renderOrg(const OrgJSON& tree) { return OrgRenderer::renderDocument(tree); }

// Going through the JSON form puts a document under the same checks as a tree handed in directly.
// A temporary tree lasts until the end of the full expression, by which time the text is complete.
std::string renderOrg(const OrgDocument& document) { return OrgRenderer::renderDocument(document.toJSON()); }

// MARK: Readers

const std::string& OrgRenderer::nodeType(const OrgJSON& node) {
    // An absent type and one that is not a string both leave the text pointer null and share one
    // message. It is thrown directly because there is no context here to put in front.
    const OrgJSON* type = node.find("type");
    const std::string* text = type != nullptr ? type->stringValue() : nullptr;
    if (text == nullptr) throw OrgError::malformedTree("node with no string 'type' field");
    return *text;
}

const OrgJSON::Object& OrgRenderer::fields(const OrgJSON& node, std::string_view context) {
    const OrgJSON::Object* members = node.objectValue();
    if (members == nullptr) fail(context, "node is not a JSON object");
    return *members;
}

const OrgJSON::Array& OrgRenderer::array(const OrgJSON& node, std::string_view context, std::string_view key) {
    const auto& members = fields(node, context);
    const auto it = members.find(key);
    // The end test has to come before the iterator is used. An absent key and a value of another
    // type both end as null, so one check covers them; an empty array is not null and passes.
    const OrgJSON::Array* value = it != members.end() ? it->second.arrayValue() : nullptr;
    if (value == nullptr) failKey(context, "missing or non-array '", key, "'");
    return *value;
}

const std::string& OrgRenderer::string(const OrgJSON& node, std::string_view context, std::string_view key) {
    const auto& members = fields(node, context);
    const auto it = members.find(key);
    const std::string* value = it != members.end() ? it->second.stringValue() : nullptr;
    if (value == nullptr) failKey(context, "missing or non-string '", key, "'");
    return *value;
}

std::int64_t OrgRenderer::int_(const OrgJSON& node, std::string_view context, std::string_view key) {
    const auto& members = fields(node, context);
    const auto it = members.find(key);
    // The optional is tested for presence, not for its number, so a stored 0 is returned as a
    // normal value.
    const auto value = it != members.end() ? it->second.intValue() : std::nullopt;
    if (!value) failKey(context, "missing or non-integer '", key, "'");
    return *value;
}

bool OrgRenderer::bool_(const OrgJSON& node, std::string_view context, std::string_view key) {
    const auto& members = fields(node, context);
    const auto it = members.find(key);
    // Here too the test below asks whether a bool was found: a stored false passes it and is
    // returned as false.
    const auto value = it != members.end() ? it->second.boolValue() : std::nullopt;
    if (!value) failKey(context, "missing or non-bool '", key, "'");
    return *value;
}

// An empty string comes back as a pointer to an empty string, which differs from the nullptr given
// for null.
const std::string* OrgRenderer::stringOrNull(const OrgJSON& node, std::string_view context, std::string_view key) {
    const OrgJSON* value = presentOrNull(node, context, key);
    if (value == nullptr) return nullptr;
    const std::string* text = value->stringValue();
    if (text == nullptr) failKey(context, "'", key, "' is neither string nor null");
    return text;
}

std::optional<std::int64_t> OrgRenderer::intOrNull(const OrgJSON& node, std::string_view context,
                                                   std::string_view key) {
    const OrgJSON* value = presentOrNull(node, context, key);
    if (value == nullptr) return std::nullopt;
    const auto number = value->intValue();
    // Null has already left above, so an empty optional at this point can only mean a value of the
    // wrong type.
    if (!number) failKey(context, "'", key, "' is neither integer nor null");
    return number;
}

// Null gives nullptr while an empty array gives a pointer to zero elements, so a caller can tell
// the two apart.
const OrgJSON::Array* OrgRenderer::secondaryOrNull(const OrgJSON& node, std::string_view context,
                                                   std::string_view key) {
    const OrgJSON* value = presentOrNull(node, context, key);
    if (value == nullptr) return nullptr;
    const OrgJSON::Array* elements = value->arrayValue();
    if (elements == nullptr) failKey(context, "'", key, "' is neither an object array nor null");
    return elements;
}

// An absent or non-integer member fails inside int_ with that message; only the sign is checked
// here. So 0 passes and -1 throws, and there is no upper bound.
std::int64_t OrgRenderer::count(const OrgJSON& node, std::string_view context, std::string_view key) {
    const std::int64_t value = int_(node, context, key);
    if (value < 0) failKey(context, "negative '", key, "'");
    return value;
}

// MARK: Entries

std::string OrgRenderer::renderDocument(const OrgJSON& root) {
    return rendered([&](OrgRenderPass& pass) { pass.renderDocument(root); });
}

// Rendering a fragment starts a new pass, so its depth and output size are counted from zero, not
// from any surrounding document.
std::string OrgRenderer::renderElement(const OrgJSON& node) {
    return rendered([&](OrgRenderPass& pass) { pass.renderElement(node); });
}

std::string OrgRenderer::renderObjects(const OrgJSON::Array& objects) {
    return rendered([&](OrgRenderPass& pass) { pass.renderObjects(objects); });
}

std::string OrgRenderer::renderObject(const OrgJSON& node) {
    return rendered([&](OrgRenderPass& pass) { pass.renderObject(node); });
}

std::string OrgRenderer::renderHeadline(const OrgJSON& node) {
    return rendered([&](OrgRenderPass& pass) { pass.renderHeadline(node); });
}

std::string OrgRenderer::renderGreaterBlock(const OrgJSON& node, std::string_view kind, std::string_view linePrefix) {
    // The prefix becomes the base with zero extra spaces. OrgLinePrefix holds only a view, which
    // is enough because the pass finishes before this call returns.
    return rendered([&](OrgRenderPass& pass) { pass.renderGreaterBlock(node, kind, OrgLinePrefix{linePrefix}); });
}

std::string OrgRenderer::renderLiteralBlock(const OrgJSON& node, std::string_view type, std::string_view linePrefix) {
    return rendered([&](OrgRenderPass& pass) { pass.renderLiteralBlock(node, type, OrgLinePrefix{linePrefix}); });
}

std::string OrgRenderer::renderAffiliated(const OrgJSON& node, std::string_view context) {
    return rendered([&](OrgRenderPass& pass) { pass.renderAffiliated(node, context); });
}

std::string OrgRenderer::renderPlanning(const OrgJSON& node) {
    return rendered([&](OrgRenderPass& pass) { pass.renderPlanning(node); });
}

std::string OrgRenderer::renderClock(const OrgJSON& node) {
    return rendered([&](OrgRenderPass& pass) { pass.renderClock(node); });
}

std::string OrgRenderer::renderLink(const OrgJSON& node) {
    return rendered([&](OrgRenderPass& pass) { pass.renderLink(node); });
}

std::string OrgRenderer::renderFootnoteReference(const OrgJSON& node) {
    return rendered([&](OrgRenderPass& pass) { pass.renderFootnoteReference(node); });
}

std::string OrgRenderer::renderScriptBody(const OrgJSON& node, std::string_view context) {
    return rendered([&](OrgRenderPass& pass) { pass.renderScriptBody(node, context); });
}

std::string OrgRenderer::renderTimestamp(const OrgJSON& node) {
    return rendered([&](OrgRenderPass& pass) { pass.renderTimestamp(node); });
}

std::string OrgRenderer::renderDate(const OrgJSON& date) {
    return rendered([&](OrgRenderPass& pass) { pass.renderDate(date); });
}

// Does not use rendered(), because the pass's bool decides between text and nullopt. The empty
// lead means nothing is written in front of the time.
std::optional<std::string> OrgRenderer::renderTimeOrNil(const OrgJSON& date) {
    OrgRenderPass pass;
    if (!pass.renderTimeOrNil(date, "")) return std::nullopt;
    return pass.take();
}

std::string OrgRenderer::renderRepeaterAndDelay(const OrgJSON& timestamp) {
    return rendered([&](OrgRenderPass& pass) { pass.renderRepeaterAndDelay(timestamp); });
}

std::string OrgRenderer::renderList(const OrgJSON& node, std::string_view itemIndent) {
    // The caller's indent is the base of the prefix, with the count of added spaces starting at
    // zero.
    return rendered([&](OrgRenderPass& pass) { pass.renderList(node, OrgLinePrefix{itemIndent}); });
}

std::string OrgRenderer::renderItem(const OrgJSON& node, std::string_view indent) {
    return rendered([&](OrgRenderPass& pass) { pass.renderItem(node, OrgLinePrefix{indent}); });
}

std::string OrgRenderer::renderTable(const OrgJSON& node) {
    return rendered([&](OrgRenderPass& pass) { pass.renderTable(node); });
}

std::string OrgRenderer::renderTblfm(const OrgJSON& node, std::string_view context) {
    return rendered([&](OrgRenderPass& pass) { pass.renderTblfm(node, context); });
}

} // namespace voxlet::org
