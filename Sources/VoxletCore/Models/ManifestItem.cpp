#include "VoxletCore/Models/ManifestItem.hpp"

#include "VoxletCore/Extensions/detail/JSONReading.hpp"
#include "VoxletCore/Models/ContentDigest.hpp"

#include <charconv>

namespace voxlet {

namespace {

LenientInt64 decodeLenientInt64(const json::Value& value, const std::string& path) {
    if (value.is_number()) {
        return {json::int64(value, path)};
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        std::size_t digitsStart = 0;
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            digitsStart = 1;
        }
        const bool allDigits = text.size() > digitsStart &&
                               text.find_first_not_of("0123456789", digitsStart) == std::string::npos;
        if (allDigits) {
            // from_chars takes a leading '-' but not '+'.
            const char* first = text.data() + (text[0] == '+' ? 1 : 0);
            std::int64_t number = 0;
            auto [end, error] = std::from_chars(first, text.data() + text.size(), number);
            if (error == std::errc() && end == text.data() + text.size()) {
                return {number};
            }
        }
    }
    throw DecodingError::typeMismatch(path, "a 64-bit integer");
}

LenientBool decodeLenientBool(const json::Value& value, const std::string& path) {
    if (value.is_boolean()) {
        return {value.get<bool>()};
    }
    if (value.is_string()) {
        std::string lower = value.get<std::string>();
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return {lower == "true"};
    }
    throw DecodingError::typeMismatch(path, "a Boolean");
}

ManifestItem decodeItem(const json::Value& object, const std::string& path) {
    ManifestItem item;
    item.path = json::string(json::member(object, "Path", path), json::joinPath(path, "Path"));
    item.size = decodeLenientInt64(json::member(object, "Size", path), json::joinPath(path, "Size"));
    if (const auto* hashes = json::optionalMember(object, "Hashes", path)) {
        const std::string hashesPath = json::joinPath(path, "Hashes");
        if (!hashes->is_object()) {
            throw DecodingError::typeMismatch(hashesPath, "an object of strings");
        }
        std::map<std::string, std::string> values;
        for (const auto& [name, digest] : hashes->items()) {
            values[name] = json::string(digest, json::joinPath(hashesPath, name));
        }
        item.hashes = std::move(values);
    }
    if (const auto* id = json::optionalMember(object, "ID", path)) {
        item.id = json::string(*id, json::joinPath(path, "ID"));
    }
    item.isDir = decodeLenientBool(json::member(object, "IsDir", path), json::joinPath(path, "IsDir"));
    return item;
}

} // namespace

std::optional<std::string> ManifestItem::md5() const {
    if (hashes) {
        auto found = hashes->find("md5");
        if (found != hashes->end()) {
            return found->second;
        }
    }
    return id;
}

std::optional<std::string> ManifestItem::digest() const {
    if (hashes) {
        if (hashes->count("md5") == 0) {
            for (const auto kind : {DigestKind::sha256, DigestKind::gitBlob}) {
                const auto found = hashes->find(kind == DigestKind::sha256 ? "sha256" : "gitblob");
                if (found != hashes->end()) return ContentDigest::tagged(kind, found->second);
            }
        }
    }
    return md5();
}

std::optional<std::string> ManifestItem::etag() const {
    const auto expected = digest();
    if (!expected) {
        return std::nullopt;
    }
    return "\"" + std::string(ContentDigest::digitsOf(*expected)) + "\"";
}

ManifestItem ManifestItem::decode(std::string_view text) {
    return decodeItem(json::parse(text), "");
}

std::vector<ManifestItem> ManifestItem::decodeManifest(std::string_view text) {
    const auto document = json::parse(text);
    const auto& entries = json::array(document, "");
    std::vector<ManifestItem> items;
    items.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        items.push_back(decodeItem(entries[i], json::joinPath("", i)));
    }
    return items;
}

std::string ManifestItem::encode() const {
    json::Value object = json::Value::object();
    object["Path"] = path;
    object["Size"] = size.wrappedValue;
    if (hashes) {
        object["Hashes"] = *hashes;
    }
    if (id) {
        object["ID"] = *id;
    }
    object["IsDir"] = isDir.wrappedValue;
    return object.dump();
}

bool ManifestItem::isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace voxlet
