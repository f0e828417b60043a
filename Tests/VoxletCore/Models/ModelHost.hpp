#pragma once

// The loopback model host of Tools/modelhost, started by a test on a free
// port and stopped with it.

#include "Support/TestProcess.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::test {

class ModelHost {
public:
    struct Options {
        std::optional<std::string> authKey;
    };

    // Serves `root` (a folder holding the models/ tree).
    explicit ModelHost(std::filesystem::path root, Options options);
    explicit ModelHost(std::filesystem::path root) : ModelHost(std::move(root), Options{}) {}
    ~ModelHost();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/"
    std::string baseURL() const;
    std::string url(const std::string& path) const { return baseURL() + path; }
    const std::filesystem::path& root() const { return root_; }

    // Replaces the fault rules ({"rules": [...]}, see model_host.py).
    void setFaults(const std::vector<nlohmann::json>& rules);
    void clearFaults() { setFaults({}); }

    // Every request the host received, in order.
    std::vector<nlohmann::json> requests() const;
    std::vector<nlohmann::json> requests(const std::string& path) const;

    // What the host printed to its standard error (tracebacks of failed requests).
    std::string errorOutput() const { return process_->errorOutput(); }

    // Writes a file of `size` deterministic bytes below the root; returns its MD5.
    std::string addFile(const std::string& path, std::int64_t size, std::uint32_t seed = 1) const;

private:
    std::filesystem::path root_;
    std::filesystem::path work_;
    std::unique_ptr<TestProcess> process_;
    int port_ = 0;
};

// The hosts' fault file, written whole, and their log of requests, one JSON
// object a line.
void writeFaultRules(const std::filesystem::path& file, const std::vector<nlohmann::json>& rules);
std::vector<nlohmann::json> readRequestLog(const std::filesystem::path& file);

// The bytes addFile writes.
std::string patternBytes(std::int64_t size, std::uint32_t seed);
// MD5 of a file, computed by md5sum (an independent implementation).
std::string md5sum(const std::filesystem::path& path);

} // namespace voxlet::test
