#include "OrgTreeFuzzTarget.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Tree/detail/OrgJSONText.hpp"

namespace voxlet::org::fuzz {

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "org tree fuzz: %s\n", what);
    std::abort();
}

template <class F>
bool refusedAsMalformed(F&& read) {
    try {
        read();
        return false;
    } catch (const OrgError& error) {
        if (error.kind() != OrgError::Case::malformedTree) fail("a refusal that is not malformedTree");
        if (error.message().empty()) fail("a refusal without a message");
        return true;
    }
}

} // namespace

// The message of the refusal, or absent when the reading succeeds.
template <class F>
std::optional<std::string> refusal(F&& read) {
    try {
        read();
        return std::nullopt;
    } catch (const OrgError& error) {
        return error.message();
    }
}

void readTreeOne(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // simdjson's reader and nlohmann's, the reference, give the same value
    // (to the byte) or the same refusal.
    {
        OrgJSON bySimdJSON;
        OrgJSON byReference;
        const auto simdRefusal = refusal([&] { bySimdJSON = OrgJSON::fromText(text); });
        const auto referenceRefusal = refusal([&] { byReference = detail::readJSONTextByEvents(text); });
        if (simdRefusal != referenceRefusal) fail("the JSON text readers refuse differently");
        if (!simdRefusal && !(bySimdJSON == byReference && bySimdJSON.toText() == byReference.toText())) {
            fail("the JSON text readers read different values");
        }
    }
    // Read straight from the text, the tree or the refusal is the same as
    // through the reference's OrgJSON.
    {
        OrgNode viaJSON = OrgText{""};
        OrgNode direct = OrgText{""};
        const auto referenceRefusal =
            refusal([&] { viaJSON = OrgNode::fromJSON(detail::readJSONTextByEvents(text)); });
        const auto directRefusal = refusal([&] { direct = OrgNode::fromJSONText(text); });
        if (referenceRefusal != directRefusal) fail("reading from text refuses differently");
        if (!referenceRefusal && !(direct == viaJSON && direct.toJSONText() == viaJSON.toJSONText())) {
            fail("reading from text gives another tree");
        }
    }
    OrgJSON json;
    if (refusedAsMalformed([&] { json = OrgJSON::fromText(text); })) return;

    // The text written from a value reads back as an equal value.
    if (!(OrgJSON::fromText(json.toText()) == json)) fail("JSON text does not round-trip");
    if (!(json == json)) fail("a value is not equal to itself");
    (void)json.debugDescription();

    OrgNode node = OrgText{""};
    if (refusedAsMalformed([&] { node = OrgNode::fromJSON(json); })) return;

    // A tree that was read writes a tree form that reads as the same tree.
    const OrgJSON written = node.toJSON();
    if (!(OrgNode::fromJSON(written) == node)) fail("the tree form does not round-trip");
    const std::string writtenText = written.toText();
    if (!(OrgNode::fromJSON(OrgJSON::fromText(writtenText)) == node)) fail("the tree text does not round-trip");
    // Written straight to text, the tree gives the same bytes.
    if (node.toJSONText() != writtenText) fail("the tree's text differs from its JSON's text");
    // A hostile count may make the plain text refuse to grow past its limit.
    (void)refusedAsMalformed([&] { (void)plainText(std::vector<OrgNode>{node}); });
    (void)node.walk();
}

} // namespace voxlet::org::fuzz
