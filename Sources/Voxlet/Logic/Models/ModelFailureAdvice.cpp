#include "Voxlet/Logic/Models/ModelFailureAdvice.hpp"

#include <string_view>

namespace voxlet::app {

namespace {

// The transport's words for a host that was never reached (libcurl's, and
// the store's own for a lost network path).
constexpr std::string_view notReached[] = {
    "Couldn't resolve host", "Could not resolve host", "Couldn't connect to server", "Failed to connect",
    "Timeout was reached",   "Connection timed out",   "Network is unreachable",     "Internet connection lost",
};

} // namespace

bool ModelFailureAdvice::isUnreachable(const ModelError& error) {
    if (error.kind() != ModelError::Kind::networkError) return false;
    const std::string_view text = error.text();
    for (const auto words : notReached) {
        if (text.find(words) != std::string_view::npos) return true;
    }
    return false;
}

std::optional<std::string> ModelFailureAdvice::unreachedHost(const ModelError& error) {
    // "Couldn't read <repository>'s current revision at huggingface.co: ..."
    const std::string_view text = error.text();
    const auto at = text.find(" at ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + 4;
    const auto end = text.find(':', start);
    if (end == std::string_view::npos || end == start) return std::nullopt;
    const auto host = text.substr(start, end - start);
    if (host.find_first_of(" /") != std::string_view::npos) return std::nullopt;
    return std::string(host);
}

std::optional<std::string> ModelFailureAdvice::whatToDo(const ModelError& error) {
    if (!isUnreachable(error)) return std::nullopt;
    const auto host = unreachedHost(error);
    return "Voxlet could not reach " + host.value_or(std::string("the models' source")) +
           ". Check the network connection, then Retry; on a computer without internet, fetch the models on one "
           "that has it and serve them from this one (README, \"Hosting the models yourself\").";
}

std::string ModelFailureAdvice::shortLine(const ModelError& error) {
    if (isUnreachable(error)) {
        return "Error: Couldn't reach " + unreachedHost(error).value_or(std::string("the models' source"));
    }
    return "Error: Couldn't download models";
}

} // namespace voxlet::app
