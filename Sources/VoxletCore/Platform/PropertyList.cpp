/*
 * Loads the file through the file manager, parses it as UTF-8 XML with pugixml and walks the top
 * dictionary, pairing each key with the element that follows it.
 */
#include "VoxletCore/Platform/PropertyList.hpp"

#include <pugixml.hpp>

#include <cstring>

namespace voxlet::PropertyList {

std::optional<std::map<std::string, std::string>> readStringDictionary(const std::filesystem::path& file,
                                                                     FileManagerProviding& fileManager) {
    std::vector<std::uint8_t> contents;
    try {
        contents = fileManager.contentsOfFile(file);
    } catch (const Error&) {
        return std::nullopt;
    }
    pugi::xml_document document;
    // No entity expansion beyond the XML built-ins, no external references:
    // pugixml resolves neither.
    if (!document.load_buffer(contents.data(), contents.size(), pugi::parse_default, pugi::encoding_utf8)) {
        return std::nullopt;
    }
    const pugi::xml_node plist = document.child("plist");
    // Without a plist root, the document's own root element may be the dictionary.
    pugi::xml_node dictionary = plist ? plist.first_child() : document.document_element();
    while (dictionary && dictionary.type() != pugi::node_element) dictionary = dictionary.next_sibling();
    if (!dictionary || std::strcmp(dictionary.name(), "dict") != 0) return std::nullopt;

    std::map<std::string, std::string> entries;
    for (pugi::xml_node key = dictionary.child("key"); key; key = key.next_sibling("key")) {
        // Only the next element counts as the value: in key A, key B, string x, A is followed by a
        // key and is left out, while B gets x.
        pugi::xml_node value = key.next_sibling();
        while (value && value.type() != pugi::node_element) value = value.next_sibling();
        if (value && std::strcmp(value.name(), "string") == 0) {
            // A repeated key keeps its last text.
            entries.insert_or_assign(key.text().get(), value.text().get());
        }
    }
    return entries;
}

} // namespace voxlet::PropertyList
