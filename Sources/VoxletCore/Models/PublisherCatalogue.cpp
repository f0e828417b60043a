#include "VoxletCore/Models/PublisherCatalogue.hpp"

#include "VoxletCore/Extensions/detail/JSONReading.hpp"
#include "VoxletCore/Models/ContentDigest.hpp"

#include <algorithm>

namespace voxlet {

namespace {

bool isCommitCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '.';
}

// A commit id becomes a segment of every file's address: only letters,
// digits and "-_." of at most 64 characters, and not a dot segment.
bool isUsableCommit(std::string_view commit) {
    return !commit.empty() && commit.size() <= 64 && commit != "." && commit != ".." &&
           std::all_of(commit.begin(), commit.end(), isCommitCharacter);
}

std::optional<std::int64_t> wholeNumber(const json::Value& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (!ManifestItem::isPlausibleSize(number)) return std::nullopt;
    return number;
}

const json::Value* memberOf(const json::Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> lowerHex(const json::Value* value, DigestKind kind) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    std::string digits = value->get<std::string>();
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!ContentDigest::isWellFormed(kind, digits)) return std::nullopt;
    return digits;
}

} // namespace

std::optional<std::string> ModelPublisher::cataloguePath(std::string_view repositoryPath) const {
    for (const auto& rule : folders) {
        if (!repositoryPath.starts_with(rule.folder)) continue;
        const auto name = repositoryPath.substr(rule.folder.size());
        if (name.empty() || name.find('/') != std::string_view::npos) continue;
        if (!name.starts_with(rule.namePrefix) || !name.ends_with(rule.nameSuffix)) continue;
        const std::string path = rule.cataloguePrefix + std::string(name);
        if (!ManifestItem::isSafeRelativePath(path)) return std::nullopt;
        return path;
    }
    return std::nullopt;
}

bool ModelPublisher::publishes(std::string_view cataloguePath) const {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const Folder& rule) { return cataloguePath.starts_with(rule.cataloguePrefix); });
}

const std::vector<ModelPublisher>& ModelPublisher::catalogue() {
    // Parakeet's export and the Supertonic release are read in the form the
    // program checks (the ONNX inputs and outputs, tts.json's version, the
    // voice styles' sizes): they hold the commit their first reading found.
    // whisper.cpp's ggml files are the same at any revision.
    static const std::vector<ModelPublisher> publishers = {
        {"istupakov/parakeet-tdt-0.6b-v3-onnx", {{"", "models/parakeet/", "", ""}}, "main", true},
        {"Supertone/supertonic-3",
         {{"onnx/", "models/supertonic/onnx/", "", ""},
          {"voice_styles/", "models/supertonic/voice_styles/", "", ".json"}},
         "main",
         true},
        {"ggerganov/whisper.cpp", {{"", "models/whisper/", "ggml-", ".bin"}}, "main", false},
    };
    return publishers;
}

void PublisherListing::takePublisher(const PublisherListing& other, const std::string& repository) {
    for (const auto& item : other.items) {
        const auto place = other.files.find(item.path);
        if (place == other.files.end() || place->second.repository != repository) continue;
        items.push_back(item);
        files[item.path] = place->second;
    }
    if (const auto commit = other.commits.find(repository); commit != other.commits.end()) {
        commits[repository] = commit->second;
    }
    if (const auto revision = other.revisions.find(repository); revision != other.revisions.end()) {
        revisions[repository] = revision->second;
    }
}

void PublisherListing::addListingPage(const ModelPublisher& publisher, const std::string& commit,
                                      std::string_view page) {
    const auto document = json::parse(page);
    const auto& entries = json::array(document, "");
    for (const auto& entry : entries) {
        const auto* type = memberOf(entry, "type");
        const auto* path = memberOf(entry, "path");
        if (type == nullptr || *type != "file" || path == nullptr || !path->is_string()) continue;
        const auto repositoryPath = path->get<std::string>();
        const auto catalogue = publisher.cataloguePath(repositoryPath);
        if (!catalogue) continue;
        // A file kept in large-file storage is listed with the size and the
        // SHA-256 of its content; any other with its git blob id.
        const auto* lfs = memberOf(entry, "lfs");
        const bool large = lfs != nullptr && lfs->is_object();
        const auto* sizeValue = memberOf(large ? *lfs : entry, "size");
        const std::optional<std::int64_t> size = sizeValue ? wholeNumber(*sizeValue) : std::nullopt;
        const DigestKind kind = large ? DigestKind::sha256 : DigestKind::gitBlob;
        const auto digits = lowerHex(memberOf(large ? *lfs : entry, "oid"), kind);
        // A path listed twice keeps its first entry.
        if (files.count(*catalogue) != 0) continue;
        if (!size || !digits) {
            if (unusable.size() >= maximumFiles) continue;
            unusable.emplace(*catalogue, !size ? "an unusable size, " + (sizeValue ? sizeValue->dump() : "none")
                                               : std::string("an unusable ") + (large ? "SHA-256" : "git blob id"));
            continue;
        }
        if (files.size() >= maximumFiles) {
            throw DecodingError::dataCorrupted("", "more than " + std::to_string(maximumFiles) + " catalogue files");
        }
        std::map<std::string, std::string> hashes{{large ? "sha256" : "gitblob", *digits}};
        unusable.erase(*catalogue);
        ManifestItem item;
        item.path = *catalogue;
        item.size = {*size};
        item.hashes = std::move(hashes);
        items.push_back(std::move(item));
        files[*catalogue] = PublishedFile{publisher.repository, commit, repositoryPath};
    }
    commits[publisher.repository] = commit;
}

std::string PublisherListing::decodeRevision(std::string_view answer) {
    const auto document = json::parse(answer);
    const auto commit = json::string(json::member(document, "sha", ""), "sha");
    if (!isUsableCommit(commit)) {
        throw DecodingError::dataCorrupted("sha", "not a commit id: " + commit.substr(0, 80));
    }
    return commit;
}

std::optional<std::string> PublisherListing::nextPageLink(std::string_view linkHeader) {
    // Link: <address>; rel="next", <address>; rel="prev"
    std::size_t start = 0;
    while (start < linkHeader.size()) {
        const auto open = linkHeader.find('<', start);
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = linkHeader.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        const auto next = linkHeader.find('<', close);
        const auto parameters = linkHeader.substr(close + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                            : next - close - 1);
        if (parameters.find("rel=\"next\"") != std::string_view::npos ||
            parameters.find("rel=next") != std::string_view::npos) {
            return std::string(linkHeader.substr(open + 1, close - open - 1));
        }
        if (next == std::string_view::npos) return std::nullopt;
        start = next;
    }
    return std::nullopt;
}

std::string PublisherListing::encode() const {
    json::Value document = json::Value::object();
    document["hub"] = hub;
    document["readAt"] = readAt;
    document["commits"] = commits;
    document["revisions"] = revisions;
    json::Value entries = json::Value::array();
    for (const auto& item : items) {
        const auto place = files.find(item.path);
        if (place == files.end()) continue;
        json::Value entry = {{"path", item.path},
                             {"size", item.size.wrappedValue},
                             {"repository", place->second.repository},
                             {"commit", place->second.commit},
                             {"file", place->second.path}};
        for (const auto& [name, digits] : item.hashes.value_or(std::map<std::string, std::string>{})) {
            entry[name] = digits;
        }
        entries.push_back(std::move(entry));
    }
    document["files"] = std::move(entries);
    return document.dump(1) + "\n";
}

std::optional<PublisherListing> PublisherListing::decode(std::string_view text) {
    try {
        const auto document = json::parse(text);
        PublisherListing listing;
        listing.hub = json::string(json::member(document, "hub", ""), "hub");
        listing.readAt = json::int64(json::member(document, "readAt", ""), "readAt");
        for (const auto& [repository, revision] : json::member(document, "revisions", "").items()) {
            listing.revisions[repository] = json::string(revision, repository);
        }
        for (const auto& [repository, commit] : json::member(document, "commits", "").items()) {
            const auto value = json::string(commit, repository);
            if (!isUsableCommit(value)) return std::nullopt;
            listing.commits[repository] = value;
        }
        for (const auto& entry : json::array(json::member(document, "files", ""), "files")) {
            ManifestItem item;
            item.path = json::string(json::member(entry, "path", "files"), "path");
            item.size = {json::int64(json::member(entry, "size", "files"), "size")};
            PublishedFile place{json::string(json::member(entry, "repository", "files"), "repository"),
                                json::string(json::member(entry, "commit", "files"), "commit"),
                                json::string(json::member(entry, "file", "files"), "file")};
            if (!ManifestItem::isSafeRelativePath(item.path) || !ManifestItem::isPlausibleSize(item.size.wrappedValue) ||
                !isUsableCommit(place.commit) || !ManifestItem::isSafeRelativePath(place.path)) {
                return std::nullopt;
            }
            std::map<std::string, std::string> hashes;
            for (const auto kind : {DigestKind::sha256, DigestKind::gitBlob}) {
                const char* name = kind == DigestKind::sha256 ? "sha256" : "gitblob";
                if (const auto digits = lowerHex(memberOf(entry, name), kind)) hashes[name] = *digits;
            }
            if (hashes.empty()) return std::nullopt;
            item.hashes = std::move(hashes);
            listing.files[item.path] = std::move(place);
            listing.items.push_back(std::move(item));
        }
        return listing;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace voxlet
