#include "VoxletCore/Models/ManifestItem.hpp"

#include "VoxletCore/Extensions/detail/JSONReading.hpp"
#include "VoxletCore/Extensions/detail/SimdJSON.hpp"
#include "VoxletCore/Models/ContentDigest.hpp"

#include <charconv>

namespace voxlet {

namespace {

// A text of decimal digits with an optional sign, as an int64.
std::optional<std::int64_t> digitsValue(std::string_view text) {
    std::size_t digitsStart = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        digitsStart = 1;
    }
    const bool allDigits = text.size() > digitsStart &&
                           text.find_first_not_of("0123456789", digitsStart) == std::string_view::npos;
    if (allDigits) {
        // from_chars takes a leading '-' but not '+'.
        const char* first = text.data() + (text[0] == '+' ? 1 : 0);
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(first, text.data() + text.size(), number);
        if (error == std::errc() && end == text.data() + text.size()) {
            return number;
        }
    }
    return std::nullopt;
}

// Whether a text reads as true: "true" in any letter case.
bool textIsTrue(std::string_view text) {
    if (text.size() != 4) {
        return false;
    }
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower == "true";
}

LenientInt64 decodeLenientInt64(const json::Value& value, const std::string& path) {
    if (value.is_number()) {
        return {json::int64(value, path)};
    }
    if (value.is_string()) {
        if (auto number = digitsValue(value.get_ref<const std::string&>())) {
            return {*number};
        }
    }
    throw DecodingError::typeMismatch(path, "a 64-bit integer");
}

LenientBool decodeLenientBool(const json::Value& value, const std::string& path) {
    if (value.is_boolean()) {
        return {value.get<bool>()};
    }
    if (value.is_string()) {
        return {textIsTrue(value.get_ref<const std::string&>())};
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

// The manifest read with simdjson, in the shape the host writes: absent for
// anything else (a fault, a missing or null required member, a value of
// another type, an integer it does not read as the reference does), and the
// reader above then reads the text, whose verdict and message stand.
namespace fast {

namespace sj = json::sj;

bool lenientInt64(sj::value value, LenientInt64& out) {
    sj::json_type type{};
    if (value.type().get(type)) return false;
    if (type == sj::json_type::number) {
        sj::number_type kind{};
        return !value.get_number_type().get(kind) && kind == sj::number_type::signed_integer &&
               !value.get_int64().get(out.wrappedValue);
    }
    std::string_view text;
    if (type != sj::json_type::string || value.get_string().get(text)) return false;
    const auto number = digitsValue(text);
    if (number) out.wrappedValue = *number;
    return number.has_value();
}

bool lenientBool(sj::value value, LenientBool& out) {
    sj::json_type type{};
    if (value.type().get(type)) return false;
    if (type == sj::json_type::boolean) return !value.get_bool().get(out.wrappedValue);
    std::string_view text;
    if (type != sj::json_type::string || value.get_string().get(text)) return false;
    out.wrappedValue = textIsTrue(text);
    return true;
}

// A string member, or null for an optional one.
bool optionalString(sj::value value, std::optional<std::string>& out) {
    bool isNull = false;
    if (value.is_null().get(isNull)) return false;
    if (isNull) {
        out.reset();
        return true;
    }
    std::string_view text;
    if (value.get_string().get(text)) return false;
    out.emplace(text);
    return true;
}

bool hashes(sj::value value, std::optional<std::map<std::string, std::string>>& out) {
    bool isNull = false;
    if (value.is_null().get(isNull)) return false;
    if (isNull) {
        out.reset();
        return true;
    }
    std::map<std::string, std::string> values;
    const bool read = json::eachMember(value, [&](std::string_view name, sj::value digest) {
        std::string key(name);
        std::string_view text;
        if (digest.get_string().get(text)) return false;
        values[std::move(key)] = std::string(text);
        return true;
    });
    if (!read) return false;
    out = std::move(values);
    return true;
}

bool item(sj::value value, ManifestItem& out) {
    std::optional<std::string> path;
    bool hasSize = false;
    bool hasIsDir = false;
    const bool read = json::eachMember(value, [&](std::string_view key, sj::value inner) {
        if (key == "Path") return optionalString(inner, path);
        if (key == "Size") return hasSize = lenientInt64(inner, out.size);
        if (key == "Hashes") return hashes(inner, out.hashes);
        if (key == "ID") return optionalString(inner, out.id);
        if (key == "IsDir") return hasIsDir = lenientBool(inner, out.isDir);
        return json::readChecked(inner);
    });
    if (!read || !path || !hasSize || !hasIsDir) return false;
    out.path = std::move(*path);
    return true;
}

std::optional<ManifestItem> decode(std::string_view text) {
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return std::nullopt;  // a byte order mark
    json::SimdJSONText reading(text);
    sj::value root;
    ManifestItem out;
    if (!reading.opened() || reading.document().get_value().get(root) || !item(root, out) || !reading.atEnd()) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<ManifestItem>> decodeManifest(std::string_view text) {
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return std::nullopt;  // a byte order mark
    json::SimdJSONText reading(text);
    if (!reading.opened()) return std::nullopt;
    sj::array entries;
    if (reading.document().get_array().get(entries)) return std::nullopt;
    std::vector<ManifestItem> items;
    if (!json::eachElement(entries, [&](sj::value entry) { return item(entry, items.emplace_back()); })) {
        return std::nullopt;
    }
    if (!reading.atEnd()) return std::nullopt;
    return items;
}

} // namespace fast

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
    if (auto item = fast::decode(text)) return std::move(*item);
    return decodeItem(json::parse(text), "");
}

std::vector<ManifestItem> ManifestItem::decodeManifest(std::string_view text) {
    if (auto items = fast::decodeManifest(text)) return std::move(*items);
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
