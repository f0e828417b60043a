/*
 * Reads an RSS release feed into a list of versions and picks the newest one above a given
 * version. parse walks the channel's items with the small XML helpers and keeps those whose
 * version versionParts can split into numbers. newestNewerThan then ranks the kept items with
 * compareVersions, which uses the same splitting, so what parse accepts can be compared later.
 */
#include "VoxletCore/Platform/ReleaseFeed.hpp"

#include <pugixml.hpp>

#include <cstring>

namespace voxlet {

namespace {

// The name without its namespace prefix.
std::string_view localName(const char* name) {
    // The view points into the given name, so it is valid only as long as the document that owns
    // the name.
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
    for (auto node : parent.children()) {
        if (node.type() == pugi::node_element && localName(node.name()) == name) return node;
    }
    // An empty node tests as false, which is how callers see that nothing matched; of several
    // matches the first wins.
    return {};
}

std::optional<std::string> childText(pugi::xml_node parent, std::string_view name) {
    auto node = child(parent, name);
    if (!node) return std::nullopt;
    std::string text = node.text().get();
    auto first = text.find_first_not_of(" \t\r\n");
    // Blank text counts as missing, which lets parse fall back to the enclosure's attribute.
    if (first == std::string::npos) return std::nullopt;
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::string> attribute(pugi::xml_node node, std::string_view name) {
    for (auto attr : node.attributes()) {
        // An attribute with an empty value is passed over as if it were absent.
        if (localName(attr.name()) == name && *attr.value()) return std::string(attr.value());
    }
    return std::nullopt;
}

// The numbers of a dotted version; none when a part is not a number.
std::optional<std::vector<unsigned long long>> versionParts(std::string_view text) {
    std::vector<unsigned long long> parts;
    if (text.empty()) return std::nullopt;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // An empty part rejects texts such as "1..2" and "1.2.". Eighteen digits stay below the
        // 64-bit limit, so the sum below cannot overflow.
        if (part.empty() || part.size() > 18) return std::nullopt;
        unsigned long long value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

} // namespace

std::optional<int> ReleaseFeed::compareVersions(std::string_view a, std::string_view b) {
    auto left = versionParts(a);
    auto right = versionParts(b);
    if (!left || !right) return std::nullopt;
    std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        // Parts compare as numbers, not as text: "1.10" against "1.9" ties on 1, then 10 beats 9
        // and the result is 1.
        unsigned long long l = i < left->size() ? (*left)[i] : 0;
        unsigned long long r = i < right->size() ? (*right)[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

ReleaseFeed ReleaseFeed::parse(std::string_view xml) {
    pugi::xml_document document;
    // pugixml expands only XML's own entities and never fetches anything a
    // document names.
    auto result = document.load_buffer(xml.data(), xml.size(), pugi::parse_default);
    if (!result) throw ReleaseFeedError(std::string("The release feed is not valid XML: ") + result.description());
    auto rss = document.document_element();
    if (localName(rss.name()) != "rss") throw ReleaseFeedError("The release feed is not an RSS document");
    auto channel = child(rss, "channel");
    if (!channel) throw ReleaseFeedError("The release feed has no channel");

    ReleaseFeed feed;
    for (auto node : channel.children()) {
        if (node.type() != pugi::node_element || localName(node.name()) != "item") continue;
        ReleaseFeedItem item;
        auto version = childText(node, "version");
        // The enclosure is asked only when the element is missing or blank. An element with
        // unreadable text, such as "beta", gets no second chance and the item is skipped.
        if (!version) {
            if (auto enclosure = child(node, "enclosure")) version = attribute(enclosure, "version");
        }
        // Keeps the rule that a stored version always splits into numbers, on which
        // newestNewerThan relies.
        if (!version || !versionParts(*version)) continue;
        item.version = *version;
        item.displayVersion = childText(node, "shortVersionString");
        if (!item.displayVersion) {
            if (auto enclosure = child(node, "enclosure")) item.displayVersion = attribute(enclosure, "shortVersionString");
        }
        item.title = childText(node, "title").value_or(std::string());
        item.link = childText(node, "link");
        feed.items_.push_back(std::move(item));
    }
    return feed;
}

std::optional<ReleaseFeedItem> ReleaseFeed::newestNewerThan(std::string_view currentVersion) const {
    const ReleaseFeedItem* best = nullptr;
    for (const auto& item : items_) {
        auto newer = compareVersions(item.version, currentVersion);
        // An unreadable current version makes every comparison empty, so the result is none.
        if (!newer || *newer <= 0) continue;
        // Only a strictly higher version replaces the best, so among equal ones the first in the
        // feed is returned.
        if (!best || compareVersions(item.version, best->version).value_or(0) > 0) best = &item;
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace voxlet
