/*
 * Runs a Python model server as a child process and lets tests steer it and see what it was asked.
 * Everything between the two goes through files in a fresh work folder: the server writes its port
 * and a log of requests, and the test writes the fault rules. The constructor returns once the
 * port can be read, so the base URL is usable from then on, and the destructor stops the process.
 */
#include "ModelHost.hpp"

#include "Support/TestEnvironment.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace voxlet::test {

// Steps a linear congruential generator once per byte, wrapping modulo 2^32, and keeps the top
// eight bits because the low ones repeat quickly. With seed 0 the state starts at 1, becomes
// 1015568748, and gives 60 as the first byte. Equal size and seed give equal bytes.
std::string patternBytes(std::int64_t size, std::uint32_t seed) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string md5sum(const std::filesystem::path& path) {
    const std::string command = "md5sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // The digest is the first 32 characters md5sum prints, so it fits here even when a long path
    // cuts the line short. No output, as for a missing file, gives an empty string.
    char line[64] = {};
    const bool read = pipe && std::fgets(line, sizeof line, pipe);
    if (pipe) {
        ::pclose(pipe);
    }
    return read ? std::string(line, 32) : std::string();
}

ModelHost::ModelHost(std::filesystem::path root, Options options) : root_(std::move(root)) {
    work_ = freshFolder("model-host");
    std::filesystem::create_directories(root_);
    // Writes an empty rule list into work_, so the faults file exists before the server starts.
    clearFaults();
    const auto script = sourceDir() / "Tools/modelhost/model_host.py";
    std::vector<std::string> arguments{"/usr/bin/python3", script.string(), "--root", root_.string(), "--port", "0",
                                       "--port-file", (work_ / "port").string(), "--faults",
                                       (work_ / "faults.json").string(), "--log", (work_ / "requests.log").string()};
    if (options.authKey) {
        arguments.push_back("--auth-key");
        arguments.push_back(*options.authKey);
    }
    process_ = std::make_unique<TestProcess>(arguments);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(work_ / "port");
        // A missing or empty port file fails the extraction and leaves port_ at 0, so the loop
        // tries again.
        if (file >> port_ && port_ > 0) {
            return;
        }
        // A server that has exited will not write its port, so its error output is reported now
        // rather than after 20 seconds.
        if (!process_->running()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the model host did not start: " + process_->errorOutput());
}

ModelHost::~ModelHost() { process_->stop(std::chrono::milliseconds(500)); }

std::string ModelHost::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void writeFaultRules(const std::filesystem::path& file, const std::vector<nlohmann::json>& rules) {
    const auto temporary = file.string() + ".tmp";
    nlohmann::json document = nlohmann::json::object();
    document["rules"] = rules;
    // The unnamed stream closes at the end of this statement, so the rename puts a complete file
    // in place and a reader sees either the old rules or the new.
    std::ofstream(temporary) << document.dump();
    std::filesystem::rename(temporary, file);
}

std::vector<nlohmann::json> readRequestLog(const std::filesystem::path& file) {
    std::vector<nlohmann::json> result;
    std::ifstream log(file);
    for (std::string line; std::getline(log, line);) {
        if (!line.empty()) {
            result.push_back(nlohmann::json::parse(line));
        }
    }
    return result;
}

void ModelHost::setFaults(const std::vector<nlohmann::json>& rules) { writeFaultRules(work_ / "faults.json", rules); }

std::vector<nlohmann::json> ModelHost::requests() const { return readRequestLog(work_ / "requests.log"); }

std::vector<nlohmann::json> ModelHost::requests(const std::string& path) const {
    std::vector<nlohmann::json> matching;
    // requests() returns a fresh vector, so its elements can be moved out.
    for (auto& request : requests()) {
        if (request["path"] == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

std::string ModelHost::addFile(const std::string& path, std::int64_t size, std::uint32_t seed) const {
    const auto full = root_ / path;
    std::filesystem::create_directories(full.parent_path());
    // The stream is closed before md5sum reads the file.
    std::ofstream(full, std::ios::binary) << patternBytes(size, seed);
    return md5sum(full);
}

} // namespace voxlet::test
