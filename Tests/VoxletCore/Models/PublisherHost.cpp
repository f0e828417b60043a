/*
 * Starts the Python publisher host as a child process and talks to it through files in a fresh
 * work folder. The constructor writes an empty fault list, launches the script and blocks until
 * both ports can be read from the port file. Published files are written below the repositories
 * folder, where a HEAD file beside the commit folders names the current commit. Fault rules go to
 * faults.json, and the received requests are read back from requests.log.
 */
#include "PublisherHost.hpp"

#include "ModelHost.hpp"
#include "Support/TestEnvironment.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace voxlet::test {

namespace {

// Yields an empty string when the command cannot be started or prints nothing. Only the first 127
// characters of the output are read, which is enough for the 64 hex digits of a SHA-256.
std::string firstWord(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {};
    const bool read = pipe && std::fgets(line, sizeof line, pipe);
    if (pipe) ::pclose(pipe);
    std::string text = read ? std::string(line) : std::string();
    return text.substr(0, text.find_first_of(" \n"));
}

std::string headOf(const std::filesystem::path& folder) {
    std::ifstream file(folder / "HEAD");
    std::string commit;
    file >> commit;
    return commit;
}

} // namespace

std::string sha256sum(const std::filesystem::path& path) { return firstWord("sha256sum '" + path.string() + "'"); }

// With --no-filters git hashes the bytes as they lie on disk, whatever line-ending or attribute
// rules apply to the folder.
std::string gitBlobId(const std::filesystem::path& path) {
    return firstWord("git hash-object --no-filters '" + path.string() + "'");
}

PublisherHost::PublisherHost(const std::string& contentTags) {
    work_ = freshFolder("publisher-host");
    root_ = work_ / "repositories";
    std::filesystem::create_directories(root_);
    setFaults({});
    const auto script = sourceDir() / "Tools/modelhost/publisher_host.py";
    process_ = std::make_unique<TestProcess>(std::vector<std::string>{
        "/usr/bin/python3", script.string(), "--root", root_.string(), "--port-file", (work_ / "ports").string(),
        "--page-size", "3", "--content-tags", contentTags, "--faults", (work_ / "faults.json").string(), "--log", (work_ / "requests.log").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(work_ / "ports");
        // A missing file, or one that holds only the first port so far, fails the read and is
        // tried again after 10 ms.
        if (file >> port_ >> contentPort_ && port_ > 0) return;
        // A process that has exited will not write its ports any more, so the rest of the 20
        // seconds is not waited out.
        if (!process_->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the publisher host did not start: " + process_->errorOutput());
}

PublisherHost::~PublisherHost() { process_->stop(std::chrono::milliseconds(500)); }

std::string PublisherHost::hubURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void PublisherHost::addFile(const std::string& repository, const std::string& path, const std::string& bytes,
                            const std::string& commit) {
    const auto folder = root_ / repository;
    const auto full = folder / commit / path;
    std::filesystem::create_directories(full.parent_path());
    // The temporary stream closes at the end of its statement, so the file is complete before HEAD
    // names its commit.
    std::ofstream(full, std::ios::binary) << bytes;
    std::ofstream(folder / "HEAD") << commit << "\n";
}

// The numbers are the lengths of the prefixes: "models/parakeet/vocab.txt" loses 16 characters and
// becomes "vocab.txt". Any path with neither prefix is taken for a "models/whisper/" one and loses
// 15.
std::pair<std::string, std::string> PublisherHost::publishedAt(const std::string& path) {
    if (path.starts_with("models/parakeet/")) return {"istupakov/parakeet-tdt-0.6b-v3-onnx", path.substr(16)};
    if (path.starts_with("models/supertonic/")) return {"Supertone/supertonic-3", path.substr(18)};
    return {"ggerganov/whisper.cpp", path.substr(15)};
}

void PublisherHost::publishCatalogue(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        std::ifstream in(folder / path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto [repository, inner] = publishedAt(path);
        addFile(repository, inner, bytes);
    }
}

void PublisherHost::moveRevision(const std::string& repository, const std::string& commit) {
    const auto folder = root_ / repository;
    // Needs a HEAD written by an earlier addFile. The old commit's folder stays, so both revisions
    // exist side by side, and HEAD is switched only after the copy is complete.
    std::filesystem::copy(folder / headOf(folder), folder / commit, std::filesystem::copy_options::recursive);
    std::ofstream(folder / "HEAD") << commit << "\n";
}

void PublisherHost::setFaults(const std::vector<nlohmann::json>& rules) {
    writeFaultRules(work_ / "faults.json", rules);
}

std::vector<nlohmann::json> PublisherHost::requests() const { return readRequestLog(work_ / "requests.log"); }

} // namespace voxlet::test
