#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet {

// Where the downloader fetches model files from and how it asks.
struct VOXLET_CORE_EXPORT ModelDownloaderConfiguration {
    // The base address of the remote file tree; absent when the configured
    // text is not an http or https address.
    std::optional<std::string> baseURL;
    // Sent to the loopback test host only; empty for the real host.
    std::string authKey;
    // One identifier per downloader, sent with the test key.
    std::string sessionId;
    // Every request fails after this long without a byte (not a cap on a
    // large file), and after the resource time-out in all.
    std::chrono::milliseconds requestTimeout{
        static_cast<std::int64_t>(Constants::Models::downloadPerRequestTimeoutSeconds * 1000)};
    std::chrono::milliseconds resourceTimeout{
        static_cast<std::int64_t>(Constants::Models::downloadResourceTimeoutSeconds * 1000)};
    // A line to log at warning level when the configuration was made (local
    // test mode asked for outside a test run).
    std::optional<std::string> warning;

    // The environment variable with the loopback host's key (looked up in
    // the environment, then in the test-environment file).
    static constexpr std::string_view authKeyVariable = "LOCAL_S3_AUTH_KEY";

    // Local test mode when USE_LOCAL_S3 is "true" or this is a test run: plain
    // HTTP to 127.0.0.1 at Config::localProxyPort with the test key (when
    // one is set up); otherwise the models base address without a key.
    // `infoPlistPort` is the installation's "LocalS3Port" value.
    static ModelDownloaderConfiguration live(const std::map<std::string, std::string>& environment,
                                             bool isRunningTests, std::optional<std::string> infoPlistPort,
                                             std::string sessionId);
    // The same with this process's environment and installation.
    static ModelDownloaderConfiguration live(std::string sessionId, bool isRunningTests);

    // The address of a file: its key appended to the base, each segment
    // percent-encoded, the slashes kept as separators.
    std::optional<std::string> url(std::string_view key) const;
    // The test headers: "X-VX-Auth-Key" and "X-VX-Session-ID" when there is a
    // key and the base address is a loopback one; none otherwise.
    std::vector<std::pair<std::string, std::string>> headers() const;

    // Whether the address names this machine (127.0.0.0/8, ::1, localhost).
    static bool isLoopback(std::string_view url);
    // An http or https address with a host; absent otherwise.
    static std::optional<std::string> validatedBaseURL(std::string_view text);
};

} // namespace voxlet
