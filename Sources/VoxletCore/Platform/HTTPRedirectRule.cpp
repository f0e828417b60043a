/*
 * Parses addresses with libcurl's URL API and decides from scheme and host whether a redirect may
 * be followed. resolve() turns a Location value into a full address, the form that allows() judges
 * through schemeAndHost() and isLoopback(). No state is kept between calls, and no host name is
 * looked up: the text alone decides.
 */
#include "VoxletCore/Platform/HTTPRedirectRule.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>

namespace voxlet::HTTPRedirectRule {

namespace {

struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

} // namespace

std::optional<std::pair<std::string, std::string>> schemeAndHost(std::string_view text) {
    URLHandle url(curl_url());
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
    // Both pointers start null and curl_free ignores null, so this also covers a failure after the
    // scheme was read.
    curl_free(scheme);
    curl_free(host);
    return result;
}

bool isLoopback(std::string_view text) {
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
    // libcurl hands back an IPv6 host in brackets, which inet_pton rejects, so "[::1]" becomes
    // "::1" first.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool allows(std::string_view firstURL, std::string_view targetURL) {
    const auto target = schemeAndHost(targetURL);
    if (!target || target->second.empty()) return false;
    if (target->first == "https") return true;
    return target->first == "http" && isLoopback(targetURL) && isLoopback(firstURL);
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    URLHandle url(curl_url());
    // The second set on the same handle resolves against the first: a reference "/x" keeps the
    // base's scheme and host.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

} // namespace voxlet::HTTPRedirectRule
