#pragma once

// The pieces of the benchmarks that download models from a loopback host:
// a scratch folder of the process and one of Tools/modelhost's hosts (the
// including target defines VOXLET_SOURCE_DIR).

#include "VoxletCore/Platform/ChildProcess.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace voxlet::bench {

// <$TMPDIR or /tmp>/<prefix><pid>, made.
inline std::filesystem::path processScratchFolder(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    auto path = std::filesystem::path(base && *base ? base : "/tmp") / (std::string(prefix) + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
}

// One of Tools/modelhost's hosts (model_host.py, publisher_host.py) serving
// a folder on a free port, from when it listens until it is dropped.
class LoopbackModelHost {
public:
    LoopbackModelHost() = default;
    LoopbackModelHost(const char* script, const std::filesystem::path& root, const std::filesystem::path& portFile,
                      const std::vector<std::string>& options = {}) {
        start(script, root, portFile, options);
    }
    LoopbackModelHost(const LoopbackModelHost&) = delete;
    LoopbackModelHost& operator=(const LoopbackModelHost&) = delete;
    ~LoopbackModelHost() {
        if (process_) process_->kill();
    }

    // Starts it with the script's further `options` ("--faults", a file);
    // returns once its port is written to `portFile`.
    void start(const char* script, const std::filesystem::path& root, const std::filesystem::path& portFile,
               const std::vector<std::string>& options = {}) {
        using namespace std::chrono_literals;
        std::vector<std::string> arguments{std::string(VOXLET_SOURCE_DIR) + "/Tools/modelhost/" + script, "--root",
                                           root.string(), "--port", "0", "--port-file", portFile.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        process_ = ChildProcess::launch("/usr/bin/python3", arguments, [](ChildProcess::Exit) {});
        int port = 0;
        for (int attempt = 0; attempt < 2000 && port == 0; ++attempt) {
            std::ifstream(portFile) >> port;
            std::this_thread::sleep_for(10ms);
        }
        url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
    }

    // "http://127.0.0.1:<port>/" of its (first) port.
    const std::string& url() const { return url_; }

private:
    std::shared_ptr<ChildProcess> process_;
    std::string url_;
};

} // namespace voxlet::bench
