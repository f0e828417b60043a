#include "VoxletCore/Models/ModelDownloaderConfiguration.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Models/ModelsBaseURL.hpp"
#include "VoxletCore/Platform/HTTPRedirectRule.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"


namespace voxlet {

namespace {

bool isPathCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncodedSegment(std::string_view segment) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(segment.size());
    for (const char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (isPathCharacter(c)) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0f]);
        }
    }
    return encoded;
}

} // namespace

std::optional<std::string> ModelDownloaderConfiguration::validatedBaseURL(std::string_view text) {
    const auto parts = HTTPRedirectRule::schemeAndHost(text);
    if (!parts || (parts->first != "http" && parts->first != "https") || parts->second.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

bool ModelDownloaderConfiguration::isLoopback(std::string_view text) { return HTTPRedirectRule::isLoopback(text); }

ModelDownloaderConfiguration ModelDownloaderConfiguration::live(const std::map<std::string, std::string>& environment,
                                                                bool isRunningTests,
                                                                std::optional<std::string> infoPlistPort,
                                                                std::string sessionId) {
    ModelDownloaderConfiguration configuration;
    configuration.sessionId = std::move(sessionId);
    const auto useLocal = environment.find("USE_LOCAL_S3");
    const bool localRequested = useLocal != environment.end() && useLocal->second == "true";
    if (localRequested || isRunningTests) {
        const std::string port = Config::localProxyPort(environment, std::move(infoPlistPort));
        configuration.baseURL = validatedBaseURL("http://127.0.0.1:" + port + "/");
        // The key belongs to the test set-up; with none set up, none is sent.
        configuration.authKey = Config::getTestEnvironmentString(authKeyVariable).value_or("");
        if (!isRunningTests) {
            configuration.warning = "HTTPModelDownloader: USE_LOCAL_S3 is set outside a test run; downloading models from "
                                    "the loopback host at port " + port;
        }
    } else {
        configuration.baseURL = validatedBaseURL(modelsBaseURL());
    }
    return configuration;
}

ModelDownloaderConfiguration ModelDownloaderConfiguration::live(std::string sessionId, bool isRunningTests) {
    return live(ProcessInfo::environment(), isRunningTests, MainBundle::infoString("LocalS3Port"), std::move(sessionId));
}

std::optional<std::string> ModelDownloaderConfiguration::url(std::string_view key) const {
    if (!baseURL) {
        return std::nullopt;
    }
    std::string result = *baseURL;
    if (result.back() != '/') {
        result.push_back('/');
    }
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find('/', start);
        if (end == std::string_view::npos) {
            end = key.size();
        }
        if (start > 0) {
            result.push_back('/');
        }
        result += percentEncodedSegment(key.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::vector<std::pair<std::string, std::string>> ModelDownloaderConfiguration::headers() const {
    if (authKey.empty() || !baseURL || !isLoopback(*baseURL)) {
        return {};
    }
    return {{"X-VX-Auth-Key", authKey}, {"X-VX-Session-ID", sessionId}};
}

} // namespace voxlet
