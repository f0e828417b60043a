#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"

#include <algorithm>
#include <cctype>

namespace voxlet::app {

namespace {

std::string flagWord(const std::string& argument) {
    std::string word;
    for (const char c : argument) {
        if (c == '-' || c == '_') continue;
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return word;
}

} // namespace

LaunchArguments LaunchArguments::parse(const std::vector<std::string>& arguments, bool isRunningTests) {
    LaunchArguments result;
    for (const auto& argument : arguments) {
        const auto word = flagWord(argument);
        if (word == "forcesetup") result.forceSetup = true;
        if (word == "skipsetup") result.skipSetup = true;
    }
    result.evaluateSetupGate = !isRunningTests || result.forceSetup;
    return result;
}

} // namespace voxlet::app
