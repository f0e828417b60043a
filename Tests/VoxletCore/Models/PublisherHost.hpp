#pragma once

// The publisher-shaped loopback hosts of Tools/modelhost/publisher_host.py
// (an API host and its content host), started by a test and stopped with it.

#include "Support/TestProcess.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::test {

class PublisherHost {
public:
    // `contentTags`: the content host's entity tags (publisher_host.py's
    // --content-tags: "sha256", "opaque" or "none").
    explicit PublisherHost(const std::string& contentTags = "sha256");
    ~PublisherHost();

    // "http://127.0.0.1:<api port>/"
    std::string hubURL() const;
    int contentPort() const { return contentPort_; }
    // The folder of the repositories ("<owner>/<name>/<commit>/<path>").
    const std::filesystem::path& root() const { return root_; }

    // Writes `bytes` at `path` of `repository` ("owner/name") in `commit`,
    // which becomes the repository's current revision.
    void addFile(const std::string& repository, const std::string& path, const std::string& bytes,
                 const std::string& commit = "c0ffee01");
    // Publishes each catalogue path's file below `folder` (a model host's
    // root) at its publisher, as the store maps repositories onto the
    // models folder.
    void publishCatalogue(const std::filesystem::path& folder, const std::vector<std::string>& paths);
    // The publisher's repository and its path of a catalogue path.
    static std::pair<std::string, std::string> publishedAt(const std::string& cataloguePath);

    // Moves the repository's current revision to `commit`, whose files start
    // as a copy of the current one's.
    void moveRevision(const std::string& repository, const std::string& commit);

    // Replaces the fault rules ({"rules": [...]}, see publisher_host.py).
    void setFaults(const std::vector<nlohmann::json>& rules);
    // Every request either host received, in order.
    std::vector<nlohmann::json> requests() const;
    std::string errorOutput() const { return process_->errorOutput(); }

private:
    std::filesystem::path root_;
    std::filesystem::path work_;
    std::unique_ptr<TestProcess> process_;
    int port_ = 0;
    int contentPort_ = 0;
};

// SHA-256 and git blob id of a file, by sha256sum and git (independent
// implementations).
std::string sha256sum(const std::filesystem::path& path);
std::string gitBlobId(const std::filesystem::path& path);

} // namespace voxlet::test
