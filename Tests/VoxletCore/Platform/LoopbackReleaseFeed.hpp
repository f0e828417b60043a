#pragma once

#include "Support/TestProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::test {

// The loopback release-feed server of Tools/release-feed-server, started on a
// free port for one test and stopped with it.
class LoopbackReleaseFeed {
public:
    struct Options {
        int status = 200;
        double delaySeconds = 0;
    };

    LoopbackReleaseFeed(const std::string& feedXML, Options options);
    explicit LoopbackReleaseFeed(const std::string& feedXML) : LoopbackReleaseFeed(feedXML, Options{}) {}

    std::string url(const std::string& path = "/appcast.xml") const;
    // The request lines ("GET /path") received so far.
    std::vector<std::string> requests() const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<TestProcess> server_;
    int port_ = 0;
};

} // namespace voxlet::test
