#include "VoxletCore/Models/ModelDownloaderConfiguration.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Models/ModelsBaseURL.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>

namespace voxlet {

namespace {

struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme and host of an absolute address, lower-cased by libcurl.
std::optional<std::pair<std::string, std::string>> schemeAndHost(std::string_view text) {
    std::unique_ptr<CURLU, URLDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* scheme = nullptr;
    char* host = nullptr;
    std::optional<std::pair<std::string, std::string>> result;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        result.emplace(scheme, host);
    }
    curl_free(scheme);
    curl_free(host);
    return result;
}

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
    const auto parts = schemeAndHost(text);
    if (!parts || (parts->first != "http" && parts->first != "https") || parts->second.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

bool ModelDownloaderConfiguration::isLoopback(std::string_view text) {
    const auto parts = schemeAndHost(text);
    if (!parts) {
        return false;
    }
    std::string host = parts->second;
    if (host == "localhost") {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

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
