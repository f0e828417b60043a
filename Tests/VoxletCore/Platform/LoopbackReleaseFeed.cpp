/*
 * Writes the feed to a fresh folder, starts the Python release-feed server on it and reads the
 * chosen port from the server's ready line. The constructor returns only after that line, so url()
 * is usable straight away.
 */
#include "LoopbackReleaseFeed.hpp"

#include "Support/TestEnvironment.hpp"

#include <fstream>
#include <stdexcept>

namespace voxlet::test {

LoopbackReleaseFeed::LoopbackReleaseFeed(const std::string& feedXML, Options options)
    : folder_(freshFolder("release-feed")) {
    std::ofstream(folder_ / "appcast.xml", std::ios::binary) << feedXML;
    server_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"/usr/bin/python3", (sourceDir() / "Tools/release-feed-server/release_feed_server.py").string(),
                                 "--feed", (folder_ / "appcast.xml").string(), "--request-log",
                                 (folder_ / "requests.log").string(), "--status", std::to_string(options.status),
                                 "--delay", std::to_string(options.delaySeconds), "--ready-fd", "3"},
        TestProcess::Options{.readyPipe = true});
    auto line = server_->readReadyLine(std::chrono::seconds(20));
    if (!line || line->rfind("PORT ", 0) != 0) {
        // No line within 20 s, or one without the "PORT " prefix, counts as a failed start.
        throw std::runtime_error("the release feed server did not start: " + server_->errorOutput());
    }
    // Skips the five characters of the prefix: "PORT 8123" gives 8123.
    port_ = std::stoi(line->substr(5));
}

std::string LoopbackReleaseFeed::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Reads the log anew on each call; a log that does not exist yet gives an empty list.
std::vector<std::string> LoopbackReleaseFeed::requests() const {
    std::ifstream log(folder_ / "requests.log");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(log, line)) {
        if (line.rfind("GET ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

} // namespace voxlet::test
